// What outside input sizes never comes from the C++ heap, whose exhaustion
// throws std::bad_alloc through a plugin built without exceptions and ends
// the messenger: the runner's buffers, the child's environment and input,
// the work text of a replacement, a code page conversion, a kept notice.
// Each takes its memory from the host or the C heap, and when the C heap
// fails at any one allocation the operation takes its failure path.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>

#include "base/seams.h"
#include "base/text.h"
#include "engine/runner.h"
#include "host/host.h"
#include "platform/codepage.h"
#include "platform/desktop.h"
#include "runner/runner_util.h"
#include "standin/host_standin.h"
#include "standin/test_platform.h"

namespace {
// Counts the C++ heap's allocations of this thread while it points somewhere.
thread_local int* cxxHeapCalls = nullptr;
} // namespace

// The replaced operators hand out and take back C heap blocks; the compiler
// cannot see that they pair up.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size) {
    if (cxxHeapCalls)
        ++*cxxHeapCalls;
    if (void* block = std::malloc(size ? size : 1))
        return block;
    throw std::bad_alloc();
}
void* operator new[](std::size_t size) {
    return operator new(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

using namespace pellomar;

namespace {

// The C heap failing at one allocation, counted from the first after arm().
struct FailingHeap {
    static inline int calls = 0;
    static inline int failAt = -1;
    static void* allocate(std::size_t size) {
        return calls++ == failAt ? nullptr : std::malloc(size);
    }
    static void arm(int at) {
        calls = 0;
        failAt = at;
        setHeapAllocator(allocate);
    }
    static void disarm() { setHeapAllocator(nullptr); }
    // True when the allocation armed for was reached.
    static bool failed() { return failAt >= 0 && calls > failAt; }
};

std::string repeated(const std::string& piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i)
        text += piece;
    return text;
}

// One operation on a text of a size that a contact or gpg decides. run()
// reports whether it gave its whole result; false is its failure path, and
// anything in between fails the test.
struct Operation {
    const char* name;
    std::function<bool()> run;
};

bool same(const platform::Buffer& bytes, const std::string& expected) {
    return bytes.size() == expected.size() &&
           std::memcmp(bytes.data(), expected.data(), expected.size()) == 0;
}

// Each operation's texts are made here, before anything is counted.
std::vector<Operation> operations() {
    std::vector<Operation> list;
    list.push_back({"replaceAll grows in place",
                    [text = repeated("a%x%", 300), expected = repeated("a<%x%>", 300)] {
                        static char buffer[4096];
                        std::memcpy(buffer, text.c_str(), text.size() + 1);
                        bool done = replaceAll(buffer, sizeof buffer, "%x%", "<%x%>");
                        EXPECT_TRUE(done);
                        EXPECT_TRUE(expected == buffer);
                        return done;
                    }});
    list.push_back({"normalizeLineBreaks of a megabyte",
                    [text = repeated("line\n\r", 200000), expected = repeated("line\r\n", 200000)] {
                        HostText result(normalizeLineBreaks(text.c_str()));
                        if (result.get()) {
                            EXPECT_TRUE(expected == result.get());
                        }
                        return result.get() != nullptr;
                    }});
    list.push_back({"multiByteToWide of a megabyte",
                    [text = std::string(1 << 20, 'q'),
                     units = std::vector<std::uint16_t>((1 << 20) + 1)]() mutable {
                        int count = platform::multiByteToWide(1252, text.c_str(), units.data(),
                                                              static_cast<int>(units.size()));
                        if (count != 0) {
                            EXPECT_EQ(count, static_cast<int>(text.size() + 1));
                            EXPECT_EQ(units[0], u'q');
                            EXPECT_EQ(units[text.size()], 0);
                        }
                        return count != 0;
                    }});
    list.push_back(
        {"runProcess with 256 KB in and out",
         [commandLine = runnertest::child("echo"), input = std::string(256 * 1024, 'i')] {
             RunRequest request{commandLine.c_str(), input.c_str(), input.size(), 30000, 1 << 20};
             platform::Buffer output;
             std::uint32_t code = 0xDEADBEEF;
             platform::RunEnd result = runProcess(request, output, code);
             EXPECT_TRUE(result == platform::RunEnd::ok || result == platform::RunEnd::outOfMemory)
                 << static_cast<int>(result);
             if (result == platform::RunEnd::ok) {
                 EXPECT_EQ(code, 0u);
                 EXPECT_TRUE(same(output, input)) << output.size() << " bytes";
             }
             return result == platform::RunEnd::ok;
         }});
    if (testutil::noticesAreKept()) {
        list.push_back({"a kept notice", [text = std::string(100000, 'n')] {
                            platform::noticeBox("caption", text.c_str());
                            // The test's own look at them may use the C++ heap.
                            int* counting = cxxHeapCalls;
                            cxxHeapCalls = nullptr;
                            std::vector<testutil::Notice> kept = testutil::takeNotices();
                            bool whole = kept.size() == 1 && kept[0].caption == "caption" &&
                                         kept[0].text == text;
                            EXPECT_TRUE(kept.empty() || whole);
                            cxxHeapCalls = counting;
                            return !kept.empty();
                        }});
    }
    return list;
}

// A host whose memory manager is the C library itself, so that what is
// counted is the plugin's alone (the stand-in keeps its books in containers).
std::atomic<long> hostBlocks{0};
void* PM_CDECL plainAlloc(std::size_t size) {
    void* block = std::malloc(size ? size : 1);
    if (block)
        ++hostBlocks;
    return block;
}
void* PM_CDECL plainRealloc(void* block, std::size_t size) {
    if (!block)
        return plainAlloc(size);
    return std::realloc(block, size ? size : 1);
}
void PM_CDECL plainFree(void* block) {
    if (block) {
        --hostBlocks;
        std::free(block);
    }
}
HostWord PM_CDECL plainCallService(const char* service, HostWord, HostWord l) {
    if (std::strcmp(service, "Miranda/System/GetMMI") != 0)
        return 0;
    auto* memory = reinterpret_cast<MemoryManager*>(l);
    memory->alloc = plainAlloc;
    memory->realloc = plainRealloc;
    memory->free = plainFree;
    return 0;
}

class HeapTest : public ::testing::Test {
  protected:
    void SetUp() override {
        link_.callService = plainCallService;
        bindHost(&link_);
        hostBlocks = 0;
        testutil::takeNotices();
    }
    void TearDown() override {
        FailingHeap::disarm();
        EXPECT_EQ(hostBlocks.load(), 0) << "a host text was not freed";
        standin::Host::fresh().bindPlugin();
    }
    HostLink link_{};
};

TEST_F(HeapTest, NothingOfOutsideSizeComesFromTheCxxHeap) {
    for (const Operation& operation : operations()) {
        SCOPED_TRACE(operation.name);
        int calls = 0;
        cxxHeapCalls = &calls;
        bool done = operation.run();
        cxxHeapCalls = nullptr;
        EXPECT_TRUE(done);
        EXPECT_EQ(calls, 0) << "allocations that could throw";
    }
}

TEST_F(HeapTest, EveryFailingAllocationOfTheCHeapTakesTheFailurePath) {
    for (const Operation& operation : operations()) {
        for (int at = 0;; ++at) {
            SCOPED_TRACE(std::string(operation.name) + ", allocation " + std::to_string(at) +
                         " fails");
            FailingHeap::arm(at);
            bool done = operation.run();
            bool failed = FailingHeap::failed();
            FailingHeap::disarm();
            if (!failed) {
                EXPECT_TRUE(done) << "failed with every allocation given";
                break;
            }
            if (::testing::Test::HasFailure())
                break;
        }
    }
}

} // namespace
