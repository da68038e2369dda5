// kolibra-cli ports [--all] [--json] [--table]: the serial devices present and what is behind
// each, or the fixed table of port numbers.
#include <sys/stat.h>

#include <CLI/CLI.hpp>
#include <algorithm>
#include <iomanip>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>

#include "cli/CliCommon.h"
#include "port/Lang.h"
#include "port/PortDiscovery.h"
#include "port/PortNames.h"

namespace {

// Prints either the serial devices found right now or the fixed table of port numbers. The parsed
// flags sit in one TPortsArgs shared between the option parser and the stored runner; parsing only
// stores that runner, and RunPorts does the work when it is called. There --table wins over the
// other flags and skips the device search. Otherwise the one list from PresentSerialPorts goes to
// the JSON or the text printer.
struct TPortsArgs {
    TCliOptions opts;  // accepted as on every command; the list does not depend on them
    bool all = false;
    bool json = false;
    bool table = false;
};

// stat() follows symbolic links, so a link whose target is gone counts as absent, as does a path
// stat() fails on for another reason. The device is not opened, so a port held by another program
// is still found.
bool DevicePresent(const std::string& path) {
    struct stat st;
    return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

// The table of port numbers, then the numbers whose device exists, consecutive ones as one
// range. Windows has no table: number n is the system's COMn.
int PrintNumberTable() {
    if (PortTable().empty()) {
        std::cout << Tr("port number n is the system's COMn") << "\n";
        return ExitOk;
    }
    std::cout << Tr("port numbers and their devices:") << "\n";
    for (const TPortRange& r : PortTable())
        std::cout << "  " << r.first << "-" << r.last << "  " << PortDeviceName(r.first) << " .. "
                  << PortDeviceName(r.last) << "\n";
    std::cout << Tr("present (*):") << "\n";
    for (const TPortRange& r : PortTable()) {
        // With devices for 2, 3 and 5 in a range 1-8, n = 2 looks ahead to last = 3 and prints
        // "2-3"; the loop goes on at 4, finds nothing, and prints 5 alone.
        for (int n = r.first; n <= r.last; ++n) {
            if (!DevicePresent(PortDeviceName(n))) continue;
            // The look-ahead stops at r.last, so a run never joins two ranges of the table, whose
            // device names may differ in kind.
            int last = n;
            while (last < r.last && DevicePresent(PortDeviceName(last + 1))) ++last;
            if (last == n)
                std::cout << "  * " << n << "  " << PortDeviceName(n) << "\n";
            else
                std::cout << "  * " << n << "-" << last << "  " << PortDeviceName(n) << " .. "
                          << PortDeviceName(last) << "\n";
            // Skips the numbers just printed; the loop's ++n then moves to last + 1.
            n = last;
        }
    }
    return ExitOk;
}

// Both arms are spelled out as ordered_json because ?: needs one common type for nullptr and a
// string.
nlohmann::ordered_json OrNull(const std::string& s) {
    return s.empty() ? nlohmann::ordered_json(nullptr) : nlohmann::ordered_json(s);
}

int PrintJson(const std::vector<TPortInfo>& ports) {
    nlohmann::ordered_json list = nlohmann::ordered_json::array();
    for (const TPortInfo& p : ports) {
        // Each inner pair starts with a string, so the library builds an object from the list, and
        // ordered_json keeps the keys in the order written here.
        list.push_back({
            {"device", p.device},
            {"com",
             p.comNum > 0 ? nlohmann::ordered_json(p.comNum) : nlohmann::ordered_json(nullptr)},
            {"driver", OrNull(p.driver)},
            {"usb", p.usb},
            {"vendor_id", OrNull(p.vendorId)},
            {"product_id", OrNull(p.productId)},
            {"manufacturer", OrNull(p.manufacturer)},
            {"product", OrNull(p.product)},
            {"serial", OrNull(p.serial)},
            {"by_id", OrNull(p.byId)},
            {"adapter", p.Adapter()},
        });
    }
    // Names from USB descriptors are not always valid UTF-8; replace rather than fail.
    std::cout << list.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << "\n";
    return ExitOk;
}

int PrintList(const std::vector<TPortInfo>& ports) {
    // An empty list is a normal result with ExitOk. The hint goes to stderr, so a script that
    // reads stdout gets just the one line.
    if (ports.empty()) {
        std::cout << Tr("no serial ports found") << "\n";
        std::cerr << "kolibra-cli: "
                  << Tr("plug in a USB-serial adapter; --all lists pseudo-terminals too, --table "
                        "the port numbers")
                  << "\n";
        return ExitOk;
    }
    struct TRow {
        std::string com, device, driver, id, adapter, byId;
    };
    // The column heads; the columns take the width of the widest entry, head included.
    std::vector<TRow> rows{{TrC("ports table", "COM"), TrC("ports table", "device"),
                            TrC("ports table", "driver"), TrC("ports table", "USB id"),
                            TrC("ports table", "adapter"), TrC("ports table", "by-id")}};
    for (const TPortInfo& p : ports)
        rows.push_back({p.comNum > 0 ? std::to_string(p.comNum) : "-", p.device,
                        p.driver.empty() ? "-" : p.driver,
                        p.usb ? p.vendorId + ":" + p.productId : "-", p.Adapter(),
                        p.byId.empty() ? "-" : p.byId});
    size_t w[5] = {};
    for (const TRow& r : rows) {
        // The order here must match the w[0] to w[4] used in the output below. The by-id column
        // has no width because nothing follows it.
        const std::string* cols[5] = {&r.com, &r.device, &r.driver, &r.id, &r.adapter};
        for (int i = 0; i < 5; ++i) w[i] = std::max(w[i], cols[i]->size());
    }
    for (const TRow& r : rows) {
        // setw holds for the next output only and is therefore repeated for each column, while
        // left stays set on the stream.
        std::cout << std::left << std::setw(static_cast<int>(w[0])) << r.com << "  "
                  << std::setw(static_cast<int>(w[1])) << r.device << "  "
                  << std::setw(static_cast<int>(w[2])) << r.driver << "  "
                  << std::setw(static_cast<int>(w[3])) << r.id << "  "
                  << std::setw(static_cast<int>(w[4])) << r.adapter << "  " << r.byId << "\n";
    }
    return ExitOk;
}

int RunPorts(const TPortsArgs& a) {
    if (a.table) return PrintNumberTable();
    std::vector<TPortInfo> ports = PresentSerialPorts(a.all);
    return a.json ? PrintJson(ports) : PrintList(ports);
}

}  // namespace

void RegisterPortsCommand(CLI::App& app, TCommandRunner& run) {
    // The parser writes into these fields after this function has returned, and the runner reads
    // them later still; the copies of the pointer in both lambdas keep them alive.
    auto args = std::make_shared<TPortsArgs>();
    CLI::App* cmd = app.add_subcommand(
        "ports",
        Tr("list the serial devices present: port number, driver, USB adapter, by-id name"));
    cmd->add_flag("--all", args->all, Tr("also list pseudo-terminals (kolibra-sim's)"));
    cmd->add_flag("--json", args->json, Tr("print the list as JSON"));
    cmd->add_flag("--table", args->table, Tr("print the fixed table of port numbers instead"));

    AddPortOptions(cmd, args->opts, true);
    cmd->callback([args, &run] { run = [args] { return RunPorts(*args); }; });
}
