#pragma once
// How the typed side holds engine-side objects: shared handles
// (std::shared_ptr) and owned handles (std::unique_ptr). Using the object of
// a null handle is a broken invariant that stops the process.

#include <memory>
#include <string_view>

namespace kest::rtc {

[[noreturn]] void null_handle_stop(std::string_view access, std::string_view kind, std::string_view type_name);

// `type_name` is the text the boundary names the type by; by default T's own.
template <typename T>
T& take(const std::shared_ptr<T>& handle, std::string_view type_name = T::type_name) {
  if (!handle) null_handle_stop("read", "shared", type_name);
  return *handle;
}

template <typename T>
const T& take(const std::unique_ptr<T>& handle) {
  if (!handle) null_handle_stop("read", "owned", T::type_name);
  return *handle;
}

template <typename T>
T& take_mut(std::unique_ptr<T>& handle) {
  if (!handle) null_handle_stop("change", "owned", T::type_name);
  return *handle;
}

}  // namespace kest::rtc
