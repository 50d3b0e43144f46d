// The runtime reports failures with the program's common result types.
#pragma once

#include "common/result.hpp"

namespace uvo::runtime {

using uvo::MaybeError;
using uvo::Result;

}  // namespace uvo::runtime
