#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <tuple>
#include <type_traits>
#include <utility>

#include "cpp/host/jsi/JSError.hpp"
#include "cpp/host/jsi/Value.hpp"
#include "cpp/host/react/Bridging.hpp"
#include "cpp/host/react/TurboModule.hpp"

namespace facebook::react::bridging {

namespace detail {

template <typename Arg, std::size_t Index>
std::remove_cvref_t<Arg> argumentFromJs(jsi::Runtime& rt, const jsi::Value* args, std::size_t count,
                                        const std::shared_ptr<CallInvoker>& jsInvoker) {
    if (count <= Index) {
        throw jsi::JSError(rt, "Expected argument in position " + std::to_string(Index) + " to be passed");
    }
    return fromJs<Arg>(rt, args[Index], jsInvoker);
}

template <typename T, typename R, typename... Args, std::size_t... Indices>
jsi::Value callWithArguments(jsi::Runtime& rt, R (T::*method)(jsi::Runtime&, Args...), T& instance,
                             const std::shared_ptr<CallInvoker>& jsInvoker, [[maybe_unused]] const jsi::Value* args,
                             [[maybe_unused]] std::size_t count, std::index_sequence<Indices...>) {
    // Braces convert the arguments strictly in order: the first one missing or
    // of the wrong kind ends the call before the later ones are looked at.
    std::tuple<std::remove_cvref_t<Args>...> converted{argumentFromJs<Args, Indices>(rt, args, count, jsInvoker)...};
    if constexpr (std::is_void_v<R>) {
        (instance.*method)(rt, static_cast<Args&&>(std::get<Indices>(converted))...);
        return jsi::Value();
    } else {
        return toJs(rt, (instance.*method)(rt, static_cast<Args&&>(std::get<Indices>(converted))...), jsInvoker);
    }
}

} // namespace detail

// The method glue: checks that every declared argument was passed (JSError
// "Expected argument in position N to be passed"), converts each with
// Bridging, calls the method and converts its result (void gives undefined).
// Arguments beyond the declared ones are ignored.
template <typename T, typename R, typename... Args>
jsi::Value callFromJs(jsi::Runtime& rt, R (T::*method)(jsi::Runtime&, Args...), T& instance,
                      const std::shared_ptr<CallInvoker>& jsInvoker, const jsi::Value* args, std::size_t count) {
    return detail::callWithArguments(rt, method, instance, jsInvoker, args, count, std::index_sequence_for<Args...>{});
}

// A method table entry for a method of module class T:
//   methodMap_["Trace"] = MethodMetadata{1, &bridging::hostMethod<T, &T::Trace>};
template <typename T, auto Method>
jsi::Value hostMethod(jsi::Runtime& rt, TurboModule& turboModule, const jsi::Value* args, std::size_t count) {
    auto& instance = static_cast<T&>(turboModule);
    return callFromJs(rt, Method, instance, turboModule.jsInvoker(), args, count);
}

} // namespace facebook::react::bridging
