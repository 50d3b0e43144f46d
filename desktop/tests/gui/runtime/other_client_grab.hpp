// A second X client that holds a key grab, as another program holding a shortcut would.
#pragma once

class OtherClientGrab {
 public:
  // Grabs Ctrl+Alt+`key` (a keysym name) on the root window of $DISPLAY.
  explicit OtherClientGrab(const char* key);
  ~OtherClientGrab();
  OtherClientGrab(const OtherClientGrab&) = delete;
  OtherClientGrab& operator=(const OtherClientGrab&) = delete;
  bool holding() const { return display_ != nullptr; }

 private:
  void* display_ = nullptr;
};
