// Control changes typed while a patch plays, on their way from the reading thread to the audio callback:
// a fixed ring of plain records, one writer and one reader, no lock and no allocation.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>

namespace tfcli {

struct PinChange {
  int instance = 0;
  int pin = 0;
  bool audio = false;  // an audio input held at `value` volts; else a control value
  double value = 0.0;
};

class PinChangeQueue {
 public:
  static constexpr size_t kCapacity = 256;

  // False when the ring is full (the callback has not run for a long time); the change is dropped.
  bool Push(const PinChange& change)
  {
    const size_t tail = m_tail.load(std::memory_order_relaxed);
    const size_t next = (tail + 1) % kCapacity;
    if (next == m_head.load(std::memory_order_acquire)) return false;
    m_items[tail] = change;
    m_tail.store(next, std::memory_order_release);
    return true;
  }

  bool Pop(PinChange* change)
  {
    const size_t head = m_head.load(std::memory_order_relaxed);
    if (head == m_tail.load(std::memory_order_acquire)) return false;
    *change = m_items[head];
    m_head.store((head + 1) % kCapacity, std::memory_order_release);
    return true;
  }

 private:
  std::array<PinChange, kCapacity> m_items{};
  std::atomic<size_t> m_head{0};
  std::atomic<size_t> m_tail{0};
};

}  // namespace tfcli
