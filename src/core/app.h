// The application handle that every command handler and background loop gets:
// the context, the event sink and the managed states.
#pragma once
#include <any>
#include <functional>
#include <memory>
#include <mutex>
#include <typeindex>
#include <unordered_map>

#include "base/event_sink.h"
#include "core/context.h"

namespace core {

class App {
 public:
  App(Context ctx, EventSink& sink) : ctx_(std::move(ctx)), sink_(sink) {}
  App(const App&) = delete;
  App& operator=(const App&) = delete;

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
    if (!slot) slot = std::shared_ptr<void>(new T(), [](void* p) { delete static_cast<T*>(p); });
    return *static_cast<T*>(slot.get());
  }

 private:
  Context ctx_;
  EventSink& sink_;
  std::mutex m_;
  std::unordered_map<std::type_index, std::shared_ptr<void>> states_;
};

}  // namespace core
