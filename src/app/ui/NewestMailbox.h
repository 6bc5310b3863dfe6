#pragma once
// A one-slot hand-over from a worker thread to the main thread that keeps only the newest
// value: a value not yet taken is replaced by the next. put() says when the slot was empty,
// which is when the producer posts the one call that takes it; so at most one value and one
// call are ever pending, however fast the producer.
#include <mutex>
#include <optional>
#include <utility>

template <class T>
class NewestMailbox {
public:
    // True when the slot was empty: the caller then arranges one take().
    bool put(T value)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        const bool wasEmpty = !m_slot.has_value();
        m_slot = std::move(value);
        return wasEmpty;
    }
    std::optional<T> take()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::exchange(m_slot, std::nullopt);
    }

private:
    std::mutex m_lock;
    std::optional<T> m_slot;
};
