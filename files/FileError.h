// A file that exists but cannot be opened, read, created or written. Raised by the file
// layer and never caught by the core: the host shows it (message box, or stderr and exit 1).
#pragma once

#include <stdexcept>
#include <string>

class TFileError : public std::runtime_error {
  public:
    TFileError(const std::string& path, const std::string& reason)
        : std::runtime_error(path + ": " + reason), path_(path), reason_(reason) {}
    const std::string& Path() const { return path_; }
    const std::string& Reason() const { return reason_; }

  private:
    std::string path_;
    std::string reason_;
};
