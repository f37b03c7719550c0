// One object on the C heap, from heapAllocate: for what the plugin must not
// take from the C++ heap, whose new throws where nothing may throw.
#pragma once

#include <cstdlib>
#include <new>

#include "platform/buffer.h"

namespace pellomar::platform {

// A new T, or null when its memory cannot be had.
template <class T> T* heapNew() {
    void* block = heapAllocate(sizeof(T));
    return block ? new (block) T : nullptr;
}

template <class T> void heapDelete(T* object) {
    if (object) {
        object->~T();
        std::free(object);
    }
}

} // namespace pellomar::platform
