// Runs `task` for every item, at most `limit` at a time and starting them in item order
// (the next item starts only when a running one has finished), and returns when all have
// finished.
#pragma once

#include <algorithm>
#include <atomic>
#include <functional>
#include <thread>
#include <vector>

template <class T>
void forEachLimited(const std::vector<T>& items, int limit,
                    const std::function<void(const T&)>& task) {
  std::atomic<size_t> next{0};
  auto worker = [&] {
    for (size_t i = next++; i < items.size(); i = next++) task(items[i]);
  };
  std::vector<std::thread> pool;
  size_t n = std::min(items.size(), static_cast<size_t>(std::max(limit, 1)));
  for (size_t i = 0; i < n; ++i) pool.emplace_back(worker);
  for (std::thread& t : pool) t.join();
}
