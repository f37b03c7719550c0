// A growable run of bytes on the C heap that never throws. Everything the
// plugin takes in of a size that outside input decides (gpg's output, the
// child's environment and command line, a converted text) is held in one of
// these: a growth that cannot be had reports false and leaves the buffer as it
// was, and the caller takes its failure path. A secret buffer is overwritten
// with zeros whenever it lets memory go, on growth too.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>

namespace pellomar::platform {

void secureZero(void* buffer, std::size_t length);

// Where the buffers get their memory: std::malloc, unless a test puts an
// allocator of its own in place with setHeapAllocator (base/seams.h).
using HeapAllocator = void* (*)(std::size_t size);
inline HeapAllocator heapAllocator = nullptr;

// A block from there, freed with std::free; null when it cannot be had.
inline void* heapAllocate(std::size_t size) {
    HeapAllocator allocator = heapAllocator;
    return allocator ? allocator(size) : std::malloc(size);
}

class Buffer {
  public:
    explicit Buffer(bool secret = false) : secret_(secret) {}
    Buffer(const Buffer&) = delete;
    Buffer& operator=(const Buffer&) = delete;
    Buffer(Buffer&& other) noexcept
        : data_(other.data_), size_(other.size_), capacity_(other.capacity_),
          secret_(other.secret_) {
        other.data_ = nullptr;
        other.size_ = other.capacity_ = 0;
    }
    // Takes the other's bytes (and whether they are secret); its own go first.
    Buffer& operator=(Buffer&& other) noexcept {
        if (this != &other) {
            release();
            data_ = other.data_;
            size_ = other.size_;
            capacity_ = other.capacity_;
            secret_ = other.secret_;
            other.data_ = nullptr;
            other.size_ = other.capacity_ = 0;
        }
        return *this;
    }
    ~Buffer() { release(); }

    char* data() { return data_; }
    const char* data() const { return data_; }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }

    // Room for at least capacity bytes; false when it cannot be had.
    bool reserve(std::size_t capacity) {
        if (capacity <= capacity_)
            return true;
        std::size_t grown = capacity_ < 64 ? 64 : capacity_;
        while (grown < capacity) {
            if (grown > static_cast<std::size_t>(-1) / 2) {
                grown = capacity;
                break;
            }
            grown *= 2;
        }
        auto* block = static_cast<char*>(allocate(grown));
        if (!block)
            return false;
        std::size_t size = size_;
        if (size)
            std::memcpy(block, data_, size);
        release();
        data_ = block;
        size_ = size;
        capacity_ = grown;
        return true;
    }
    bool append(const void* bytes, std::size_t count) {
        if (count == 0)
            return true;
        if (count > static_cast<std::size_t>(-1) - size_ - 1 || !reserve(size_ + count + 1))
            return false;
        std::memcpy(data_ + size_, bytes, count);
        size_ += count;
        return true;
    }
    bool append(const char* text) { return append(text, std::strlen(text)); }
    // Adds count zero bytes at the end, for a conversion to write into, and
    // gives where they start; null when the room cannot be had.
    char* extend(std::size_t count) {
        if (count > static_cast<std::size_t>(-1) - size_ - 1 || !reserve(size_ + count + 1))
            return nullptr;
        char* start = data_ + size_;
        std::memset(start, 0, count);
        size_ += count;
        return start;
    }
    bool push(char c) { return append(&c, 1); }
    // Sets the size to at most the present one.
    void truncate(std::size_t size) {
        if (size < size_)
            size_ = size;
    }
    // Puts a NUL behind the bytes (not counted in size()); false without room.
    bool terminate() {
        if (!reserve(size_ + 1))
            return false;
        data_[size_] = '\0';
        return true;
    }
    // The bytes as a text, after terminate(); "" while nothing was ever held.
    const char* c_str() const { return data_ ? data_ : ""; }

  private:
    static void* allocate(std::size_t size) { return heapAllocate(size); }
    void release() {
        if (!data_)
            return;
        if (secret_)
            secureZero(data_, capacity_);
        std::free(data_);
        data_ = nullptr;
        size_ = capacity_ = 0;
    }

    char* data_ = nullptr;
    std::size_t size_ = 0;
    std::size_t capacity_ = 0;
    bool secret_ = false;
};

} // namespace pellomar::platform
