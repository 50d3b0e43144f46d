// The error of the strict record readers.
#pragma once

#include <stdexcept>

namespace uvo {

// A JSON text or value that does not form the expected record. what() is the reader's text,
// which may reach the page as the rejection of a command (for example "duplicate field `tokens`").
class JsonReadError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace uvo
