// A list that a run of months would grow without bound, kept bounded: its
// first items in full, then its last ones, and how many there were in all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <vector>

namespace epd75::sim {

// The board's lists of refreshes, violations and warnings keep their first
// kListFirst entries and their last kListLast (up to twice as many).
inline constexpr std::size_t kListFirst = 1000;
inline constexpr std::size_t kListLast = 1000;

// The first `first` items and at least the last `last` (up to twice as
// many: the middle goes a batch at a time, so that a push costs little).
template <typename T>
class Kept {
 public:
  Kept(std::size_t first, std::size_t last) : first_(first), last_(last) {}

  void push(T item) {
    ++total_;
    if (items_.size() == first_ + 2 * last_) {
      const auto from = items_.begin() + static_cast<std::ptrdiff_t>(first_);
      items_.erase(from, from + static_cast<std::ptrdiff_t>(last_));
    }
    items_.push_back(std::move(item));
  }
  void clear() {
    items_.clear();
    total_ = 0;
  }

  const std::vector<T>& items() const { return items_; }
  bool empty() const { return total_ == 0; }
  std::uint64_t total() const { return total_; }
  // Items left out between the first and the last ones kept.
  std::uint64_t left_out() const { return total_ - items_.size(); }

 private:
  std::size_t first_, last_;
  std::vector<T> items_;
  std::uint64_t total_ = 0;
};

// Exactly the first `first` and the last `last` items.
template <typename T>
class Ends {
 public:
  Ends(std::size_t first, std::size_t last) : first_(first), last_(last) {}

  void push(T item) {
    if (head_.size() < first_) {
      head_.push_back(std::move(item));
      return;
    }
    tail_.push_back(std::move(item));
    if (tail_.size() > last_) tail_.pop_front();
  }
  const std::vector<T>& head() const { return head_; }
  const std::deque<T>& tail() const { return tail_; }
  std::deque<T>& tail() { return tail_; }

 private:
  std::size_t first_, last_;
  std::vector<T> head_;
  std::deque<T> tail_;
};

}  // namespace epd75::sim
