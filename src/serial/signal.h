// SPDX-License-Identifier: GPL-3.0-or-later
// Synchronous events: subscribers are called in the order they subscribed, on the
// caller's thread, before raise() returns. A subscription is an owned token; dropping
// the token stops delivery at once, also in the middle of an emission.
#pragma once

#include <algorithm>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tqm {

class Subscription
{
public:
    Subscription() = default;
    explicit Subscription(std::shared_ptr<bool> active)
        : m_active(std::move(active))
    {}
    Subscription(Subscription &&other) noexcept = default;
    Subscription &operator=(Subscription &&other) noexcept
    {
        if (this != &other) {
            reset();
            m_active = std::move(other.m_active);
        }
        return *this;
    }
    Subscription(const Subscription &) = delete;
    Subscription &operator=(const Subscription &) = delete;
    ~Subscription() { reset(); }

    void reset()
    {
        if (m_active)
            *m_active = false;
        m_active.reset();
    }
    bool connected() const { return m_active && *m_active; }

private:
    std::shared_ptr<bool> m_active;
};

template<typename... Args>
class Signal
{
public:
    Signal() = default;
    Signal(const Signal &) = delete;
    Signal &operator=(const Signal &) = delete;

    template<typename F>
    [[nodiscard]] Subscription subscribe(F &&handler)
    {
        dropInactive();
        auto active = std::make_shared<bool>(true);
        m_slots.push_back(std::make_shared<Slot>(
            Slot{active, std::function<void(Args...)>(std::forward<F>(handler))}));
        return Subscription(std::move(active));
    }

    // Subscribers added during an emission are first called by the next one.
    void raise(Args... args)
    {
        ++m_depth;
        const std::size_t count = m_slots.size();
        for (std::size_t i = 0; i < count; ++i) {
            // A handler may subscribe and so move the vector; the slot itself stays put.
            const Slot &slot = *m_slots[i];
            if (*slot.active)
                slot.handler(args...);
        }
        --m_depth;
        dropInactive();
    }

    std::size_t subscriberCount() const
    {
        return std::count_if(m_slots.begin(), m_slots.end(), [](const auto &slot) {
            return *slot->active;
        });
    }

private:
    struct Slot
    {
        std::shared_ptr<bool> active;
        std::function<void(Args...)> handler;
    };

    // A handler that is running must not be destroyed, so inactive slots are only
    // removed when no emission is under way. Emitting allocates nothing.
    void dropInactive()
    {
        if (m_depth > 0)
            return;
        m_slots.erase(std::remove_if(m_slots.begin(),
                                     m_slots.end(),
                                     [](const auto &slot) { return !*slot->active; }),
                      m_slots.end());
    }

    std::vector<std::shared_ptr<Slot>> m_slots;
    int m_depth = 0;
};

} // namespace tqm
