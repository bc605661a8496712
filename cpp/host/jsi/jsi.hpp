#pragma once

// The whole JavaScript value interface in one include.
#include "cpp/host/jsi/Array.hpp"
#include "cpp/host/jsi/Function.hpp"
#include "cpp/host/jsi/JSError.hpp"
#include "cpp/host/jsi/JSIException.hpp"
#include "cpp/host/jsi/Object.hpp"
#include "cpp/host/jsi/Runtime.hpp"
#include "cpp/host/jsi/String.hpp"
#include "cpp/host/jsi/Value.hpp"
