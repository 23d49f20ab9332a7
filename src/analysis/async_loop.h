#pragma once

#include <QList>
#include <functional>
#include <memory>

namespace vemba {

// Runs `step` on each element in order, each after the previous one called its
// continuation, then `done`. The continuations own the loop, so it lives exactly as
// long as a step may still go on.
template <class T> struct AsyncLoop : std::enable_shared_from_this<AsyncLoop<T>> {
    QList<T> items;
    std::function<void(const T&, std::function<void()>)> step;
    std::function<void()> done;
    std::shared_ptr<bool> alive;
    qsizetype index = 0;

    void next()
    {
        if (!*alive)
            return;
        if (index >= items.size()) {
            if (auto finish = std::move(done))
                finish();
            return;
        }
        const T item = items[index++];
        step(item, [self = this->shared_from_this()] { self->next(); });
    }
};

template <class T>
void forEachAsync(QList<T> items, std::function<void(const T&, std::function<void()>)> step, std::function<void()> done,
                  std::shared_ptr<bool> alive)
{
    auto loop = std::make_shared<AsyncLoop<T>>();
    loop->items = std::move(items);
    loop->step = std::move(step);
    loop->done = std::move(done);
    loop->alive = std::move(alive);
    loop->next();
}

} // namespace vemba
