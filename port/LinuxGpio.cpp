// GPIO lines through the v2 interface of the kernel's GPIO character device (Linux 5.10 and
// later). libgpiod would wrap the same ioctls, but Debian 12's libgpiod 1.6 speaks only the
// older v1 interface, which the kernel keeps behind CONFIG_GPIO_CDEV_V1 as deprecated, and its
// API differs from libgpiod 2's; the few ioctls a held output needs are simpler to own.
#include <fcntl.h>
#include <linux/gpio.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <utility>

#include "port/GpioLine.h"
#include "port/Lang.h"

namespace fs = std::filesystem;

namespace {

// A file descriptor closed with its owner.
class TFd {
  public:
    // -1 stands for no descriptor; the destructor then closes nothing.
    explicit TFd(int fd = -1) : fd_(fd) {}
    ~TFd() {
        if (fd_ >= 0) close(fd_);
    }
    // The source is left at -1, so exactly one owner closes the descriptor. OpenChip relies on
    // this when it returns its local TFd.
    TFd(TFd&& other) noexcept : fd_(other.Release()) {}
    TFd(const TFd&) = delete;
    TFd& operator=(const TFd&) = delete;
    int Get() const { return fd_; }
    int Release() { return std::exchange(fd_, -1); }

  private:
    int fd_;
};

// The kernel hands names over in character arrays of fixed size. The bound keeps the read inside
// the array even when no terminating zero is found.
std::string Text(const char* chars, size_t max) {
    return std::string(chars, strnlen(chars, max));
}

// `request`: the error of the v2 line request, which kernels before 5.10 do not know.
TPortError ErrnoError(int e, const std::string& what, bool request = false) {
    // An errno that matches none of the cases below stays Other, with strerror's text as the only
    // explanation.
    TPortFault fault = TPortFault::Other;
    std::string hint;
    if (e == ENOENT || e == ENODEV || e == ENXIO) fault = TPortFault::Missing;
    if (e == EACCES || e == EPERM) {
        fault = TPortFault::NoPermission;
        hint = Tr("; join the gpio group (sudo adduser $USER gpio, then log in again)");
    }
    if (e == EBUSY) fault = TPortFault::InUse;
    if (request && e == ENOTTY)
        hint = Tr(" (a kernel older than Linux 5.10 has no v2 GPIO interface)");
    return {fault, what + ": " + std::strerror(e) + hint};
}

bool ReadChipInfo(int fd, gpiochip_info& info) {
    info = {};
    return ioctl(fd, GPIO_GET_CHIPINFO_IOCTL, &info) == 0;
}

// `out` is written only after the ioctl succeeds, so on failure it still holds what the caller had
// in it.
bool ReadLineInfo(int fd, uint32_t offset, TGpioLineInfo& out) {
    gpio_v2_line_info li{};
    li.offset = offset;
    if (ioctl(fd, GPIO_V2_GET_LINEINFO_IOCTL, &li) != 0) return false;
    out.offset = offset;
    out.name = Text(li.name, sizeof li.name);
    out.consumer = Text(li.consumer, sizeof li.consumer);
    out.used = (li.flags & GPIO_V2_LINE_FLAG_USED) != 0;
    out.output = (li.flags & GPIO_V2_LINE_FLAG_OUTPUT) != 0;
    return true;
}

// The chip devices under `devDir`, gpiochip0 first, in number order.
std::vector<std::string> ChipPaths(const std::string& devDir) {
    // Sorting by the number first puts gpiochip2 before gpiochip10, which sorting by name would
    // reverse.
    std::vector<std::pair<unsigned long, std::string>> found;
    std::error_code ec;
    // With the error code a folder that cannot be opened gives an empty iteration rather than an
    // exception, and so an empty list.
    for (const fs::directory_entry& e : fs::directory_iterator(devDir, ec)) {
        const std::string name = e.path().filename().string();
        if (name.rfind("gpiochip", 0) != 0 || name.size() == 8) continue;
        const std::string number = name.substr(8);
        // At most six digits, so std::stoul below cannot overflow.
        if (!std::all_of(number.begin(), number.end(), ::isdigit) || number.size() > 6) continue;
        found.emplace_back(std::stoul(number), e.path().string());
    }
    std::sort(found.begin(), found.end());
    std::vector<std::string> paths;
    for (auto& [n, p] : found) paths.push_back(p);
    return paths;
}

// Tells a number from a name, for chips and for lines: "17" is an offset, "GPIO17" a line's name.
// The length limit keeps std::stoul within range for the caller.
bool AllDigits(const std::string& s) {
    return !s.empty() && s.size() < 7 && std::all_of(s.begin(), s.end(), ::isdigit);
}

// Opens the chip that `chip` names: a path, gpiochipN, N, or a chip's name or label.
TFd OpenChip(const std::string& chip, const std::string& devDir, std::string& path,
             gpiochip_info& info, TPortError& error) {
    // A path, a number or gpiochipN names one device, and a failure there is final: no search by
    // label follows. "0" and "gpiochip0" lead to the same device in `devDir`. Something like
    // "gpiochipX" is not followed by digits and goes on to the label search.
    std::vector<std::string> direct;
    if (chip.find('/') != std::string::npos)
        direct.push_back(chip);
    else if (AllDigits(chip))
        direct.push_back(devDir + "/gpiochip" + chip);
    else if (chip.rfind("gpiochip", 0) == 0 && AllDigits(chip.substr(8)))
        direct.push_back(devDir + "/" + chip);
    if (!direct.empty()) {
        path = direct.front();
        TFd fd(open(path.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.Get() < 0) {
            error = ErrnoError(errno, TrF("cannot open {0}", path));
            return TFd();
        }
        if (!ReadChipInfo(fd.Get(), info)) {
            error = ErrnoError(errno, TrF("{0} is no GPIO chip", path));
            return TFd();
        }
        return fd;
    }
    // By label (or name): every chip is asked.
    std::string present, refused;
    // Only the first chip that could not be opened is remembered, with its errno, which later
    // calls may overwrite. The search goes on, because another chip may still match.
    int refusedErrno = 0;
    for (const std::string& p : ChipPaths(devDir)) {
        TFd fd(open(p.c_str(), O_RDWR | O_CLOEXEC));
        if (fd.Get() < 0) {
            if (refused.empty()) {
                refused = p;
                refusedErrno = errno;
            }
            continue;
        }
        gpiochip_info ci{};
        if (!ReadChipInfo(fd.Get(), ci)) continue;
        const std::string label = Text(ci.label, sizeof ci.label);
        const std::string name = Text(ci.name, sizeof ci.name);
        if (label == chip || name == chip) {
            path = p;
            info = ci;
            return fd;
        }
        // Collected only for the message, so that a mistyped label is answered with the chips that
        // exist.
        present += (present.empty() ? "" : ", ") + name + " (" + label + ")";
    }
    // The chip asked for may be the one that would not open. The refusal is therefore reported
    // with its own fault, such as NoPermission, instead of Missing.
    if (!refused.empty()) {
        error = ErrnoError(refusedErrno,
                           TrF("no GPIO chip labelled {0} found; cannot open {1}", chip, refused));
        return TFd();
    }
    error = {TPortFault::Missing,
             present.empty()
                 ? TrF("no GPIO chip named or labelled {0} (this system has none)", chip)
                 : TrF("no GPIO chip named or labelled {0} (present: {1})", chip, present)};
    return TFd();
}

// Owns the descriptor of the requested line, not the chip's. The line stays reserved for this
// program as long as the object lives; closing the descriptor gives it back to the kernel.
class TGpioLine : public IPinLine {
  public:
    TGpioLine(int fd, std::string name) : fd_(fd), name_(std::move(name)) {}
    ~TGpioLine() override { close(fd_); }
    TGpioLine(const TGpioLine&) = delete;
    TGpioLine& operator=(const TGpioLine&) = delete;

    bool SetLevel(bool high) override {
        gpio_v2_line_values v{};
        // Bits count the lines of the request, not those of the chip. The request holds one line,
        // so it is bit 0 whatever its offset. An active-low line is inverted by the kernel, from
        // the flag set in OpenGpioLine.
        v.mask = 1;
        v.bits = high ? 1 : 0;
        return ioctl(fd_, GPIO_V2_LINE_SET_VALUES_IOCTL, &v) == 0;
    }
    std::string Name() const override { return name_; }

  private:
    int fd_;
    std::string name_;
};

}  // namespace

// One bad chip does not end the listing: it stays in the result under its file name, with `error`
// set and no lines.
std::vector<TGpioChipInfo> ListGpioChips(const std::string& devDir) {
    std::vector<TGpioChipInfo> chips;
    for (const std::string& p : ChipPaths(devDir)) {
        TGpioChipInfo c;
        c.path = p;
        c.name = fs::path(p).filename().string();
        // Reading is enough here, as the chip is only queried and no line is requested.
        TFd fd(open(p.c_str(), O_RDONLY | O_CLOEXEC));
        gpiochip_info info{};
        if (fd.Get() < 0) {
            c.error = ErrnoError(errno, TrF("cannot open {0}", p)).text;
        } else if (!ReadChipInfo(fd.Get(), info)) {
            c.error = ErrnoError(errno, TrF("{0} is no GPIO chip", p)).text;
        } else {
            c.name = Text(info.name, sizeof info.name);
            c.label = Text(info.label, sizeof info.label);
            for (uint32_t i = 0; i < info.lines; ++i) {
                TGpioLineInfo l;
                // Lines whose information cannot be read are left out, so a position in `lines`
                // need not equal the offset; use the entry's own `offset`.
                if (ReadLineInfo(fd.Get(), i, l)) c.lines.push_back(l);
            }
        }
        chips.push_back(std::move(c));
    }
    return chips;
}

// Finds the chip, then the line's offset, then requests the line as an output at `level`. Each
// failure returns null with `error` filled, and the chip's descriptor closes by itself on every
// way out.
std::unique_ptr<IPinLine> OpenGpioLine(const TGpioName& gpio, bool level, TPortError& error,
                                       const std::string& devDir) {
    error = {};
    std::string path;
    gpiochip_info info{};
    TFd chip = OpenChip(gpio.chip, devDir, path, info, error);
    if (chip.Get() < 0) return nullptr;
    const std::string chipName = Text(info.name, sizeof info.name);

    uint32_t offset = 0;
    TGpioLineInfo line;
    if (AllDigits(gpio.line)) {
        offset = static_cast<uint32_t>(std::stoul(gpio.line));
        // Offsets start at 0: a chip with 54 lines takes 0 to 53.
        if (offset >= info.lines) {
            error = {TPortFault::Missing,
                     TrF("{0} has no line {1} (lines 0-{2})", chipName, gpio.line, info.lines - 1)};
            return nullptr;
        }
    } else {
        bool found = false;
        // Stops at the first match, so of several lines with the same name the lowest offset is
        // used. A line that cannot be read is passed over.
        for (uint32_t i = 0; i < info.lines && !found; ++i)
            found = ReadLineInfo(chip.Get(), i, line) && line.name == gpio.line;
        if (!found) {
            error = {TPortFault::Missing, TrF("{0} has no line named {1}", chipName, gpio.line)};
            return nullptr;
        }
        offset = line.offset;
    }
    const std::string where = TrF("{0} line {1}", chipName, offset);

    // Starts zeroed because the kernel expects unused fields and padding of the v2 structures to
    // be zero.
    gpio_v2_line_request req{};
    req.offsets[0] = offset;
    req.num_lines = 1;
    // Copying one byte less than the field holds leaves the last zero in place, so a longer name
    // is cut but stays terminated.
    std::strncpy(req.consumer, GpioConsumer, sizeof req.consumer - 1);
    req.config.flags =
        GPIO_V2_LINE_FLAG_OUTPUT | (gpio.activeLow ? GPIO_V2_LINE_FLAG_ACTIVE_LOW : 0);
    // The first level travels with the request, so the line becomes an output already at `level`.
    // Without this attribute it would start inactive, and the chip's pin could see a false pulse
    // before the first SetLevel. With active low, `level` true makes the kernel drive the line
    // physically low.
    req.config.num_attrs = 1;
    req.config.attrs[0].attr.id = GPIO_V2_LINE_ATTR_ID_OUTPUT_VALUES;
    req.config.attrs[0].attr.values = level ? 1 : 0;
    req.config.attrs[0].mask = 1;
    if (ioctl(chip.Get(), GPIO_V2_GET_LINE_IOCTL, &req) != 0) {
        // Saved first, because the ioctl in ReadLineInfo below may change errno.
        const int e = errno;
        if (e == EBUSY) {
            // Asks who holds the line, only to word the message. If that fails, `held` stays empty
            // and the general text is used.
            TGpioLineInfo held;
            ReadLineInfo(chip.Get(), offset, held);
            const std::string named = held.name.empty() ? where : where + " (" + held.name + ")";
            error = {TPortFault::InUse,
                     held.consumer.empty()
                         ? TrF("{0} is in use by another program or driver", named)
                         : TrF("{0} is in use by \"{1}\"", named, held.consumer)};
        } else {
            error = ErrnoError(e, TrF("cannot request {0}", where), true);
        }
        return nullptr;
    }
    // The kernel has put a new descriptor for the line into `req.fd`, and TGpioLine takes it over.
    // It stays valid after the chip's descriptor closes on return.
    return std::make_unique<TGpioLine>(req.fd, GpioNameText(gpio));
}
