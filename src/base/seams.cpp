/*
 * Holds the replaceable parts as process-wide function pointers, null until set, which the setters
 * store and the getters hand back. No lock guards them, so set them before other threads read
 * them.
 */
#include "base/seams.h"

namespace pellomar {

namespace {
NoticeSink noticeSink_ = nullptr;
KeyQuestionSink keyQuestionSink_ = nullptr;
RandomSource randomSource_ = nullptr;
RemovalBlocker removalBlocker_ = nullptr;
} // namespace

void setNoticeSink(NoticeSink sink) {
    noticeSink_ = sink;
}

NoticeSink noticeSink() {
    return noticeSink_;
}

void setKeyQuestionSink(KeyQuestionSink sink) {
    keyQuestionSink_ = sink;
}

KeyQuestionSink keyQuestionSink() {
    return keyQuestionSink_;
}

void setTempNameRandomSource(RandomSource source) {
    randomSource_ = source;
}

RandomSource tempNameRandomSource() {
    return randomSource_;
}

void setRemovalBlocker(RemovalBlocker blocker) {
    removalBlocker_ = blocker;
}

RemovalBlocker removalBlocker() {
    return removalBlocker_;
}

void setHeapAllocator(platform::HeapAllocator allocator) {
    // Stored in the platform layer's own variable, so it has no getter here.
    platform::heapAllocator = allocator;
}

} // namespace pellomar
