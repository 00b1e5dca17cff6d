// Every exported function runs its body through one of these: the error
// text is reset, exceptions stop here, OpenSSL's error queue is drained.
#pragma once
#include <cstdint>
#include <type_traits>

namespace sk {

// A non-owning reference to the body of an exported call.
class Body {
 public:
  template <class F, class = std::enable_if_t<!std::is_same_v<std::decay_t<F>, Body>>>
  Body(F&& f)  // NOLINT: converts from any callable returning a code
      : obj_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o) -> int64_t { return (*static_cast<std::remove_reference_t<F>*>(o))(); }) {}
  int64_t operator()() const { return call_(obj_); }

 private:
  void* obj_;
  int64_t (*call_)(void*);
};

int64_t run_export(const char* function, Body body);

// For functions with the size pattern (out, *len). The library built for
// fault-injection tests links another definition of these two.
int64_t run_sized_export(const char* function, const void* out, int64_t* len, Body body);

}  // namespace sk
