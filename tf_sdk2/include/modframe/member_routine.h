// Turning a member routine into the plain entry that a frame stores: the class a member routine belongs to.
#pragma once

namespace modframe::detail {

template <class T>
struct MemberClass;
template <class C, class R, class... A>
struct MemberClass<R (C::*)(A...)> {
  using type = C;
};

}  // namespace modframe::detail
