#pragma once
// ExactAllocator: memory of exactly the size asked for, from the heap. For
// the handler of an operation that stays pending for a long time (an idle
// connection's readiness wait): asio's per-thread cache would otherwise
// hand it any larger recycled block, kept for as long as the wait lasts.
#include <cstddef>
#include <new>

namespace solvane {

template <typename T>
struct ExactAllocator {
  using value_type = T;
  ExactAllocator() noexcept = default;
  template <typename U>
  ExactAllocator(const ExactAllocator<U>&) noexcept {}
  T* allocate(std::size_t n) { return static_cast<T*>(::operator new(n * sizeof(T))); }
  void deallocate(T* p, std::size_t) noexcept { ::operator delete(p); }
  template <typename U>
  bool operator==(const ExactAllocator<U>&) const noexcept {
    return true;
  }
};

}  // namespace solvane
