// The application handle that every command handler and background loop gets:
// the context, the event sink and the managed states.
#pragma once
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>
#include <vector>

#include "base/event_sink.h"
#include "core/context.h"

namespace core {

class App {
 public:
  App(Context ctx, EventSink& sink) : ctx_(std::move(ctx)), sink_(sink) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;
  // Loops first: every state with a stop() (one that holds a loop) is stopped,
  // newest first, before any state goes, so a loop may use every state until it
  // has ended.
  ~App() {
    std::vector<std::function<void()>> stops;
    {
      std::lock_guard lk(m_);
      stops = stops_;
    }
    for (auto it = stops.rbegin(); it != stops.rend(); ++it) (*it)();
  }

  const Context& ctx() const { return ctx_; }
  Context& mutable_ctx() { return ctx_; }
  void emit(const std::string& name, const ojson& payload) { sink_.emit(name, payload); }
  EventSink& sink() { return sink_; }

  // A managed state object, created on first use and kept for the life of the
  // App. T must be default-constructible; its own locks guard its contents.
  template <class T>
  T& state() {
    std::lock_guard lk(m_);
    auto& slot = states_[std::type_index(typeid(T))];
    if (!slot) {
      T* p = new T();
      slot = std::shared_ptr<void>(p, [](void* q) { delete static_cast<T*>(q); });
      if constexpr (requires { p->stop(); }) stops_.push_back([p] { p->stop(); });
    }
    return *static_cast<T*>(slot.get());
  }

 private:
  Context ctx_;
  EventSink& sink_;
  std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
  std::vector<std::function<void()>> stops_;
};

}  // namespace core
