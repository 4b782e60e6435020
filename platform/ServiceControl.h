// Service control on systemd: install and remove the unit, talk to the
// service manager, catch the stop signals.
#pragma once

#include <string>

namespace plat {

struct ServiceUnit {
    std::string name;         // unit name without ".service"
    std::string description;  // UTF-8
    std::string execPath;     // absolute path of the program
    int stopTimeoutSec = 90;  // TimeoutStopSec
    // The one folder the service may write (its program folder); empty: the
    // folder of execPath.
    std::string writableFolder;
};

// Folder of the unit files ($KELDA_UNIT_DIR, default /etc/systemd/system) and the
// systemctl command ($KELDA_SYSTEMCTL, default "systemctl").
std::string UnitDirectory();
std::string SystemctlCommand();

// Results of InstallService / RemoveService.
enum class ServiceResult { Ok, ManagerUnavailable, ServiceFailed, RemoveFailed };

// Writes <dir>/<name>.service (Type=notify, restarted on failure, confined:
// read-only system but for the writable folder, private /tmp and devices,
// home folders hidden, no capabilities, no new privileges, umask 0077, only
// IPv4, IPv6 and local sockets, the system-service system calls) and runs
// "systemctl daemon-reload" and
// "systemctl enable <name>.service". ManagerUnavailable when the unit folder is
// missing or not writable; ServiceFailed when the unit can't be written or enabled.
// An existing unit file is left alone (ServiceFailed); a unit that could not be
// enabled is deleted again. systemctl runs without a shell.
ServiceResult InstallService(const ServiceUnit& unit);
// Disables the unit and deletes its file. ManagerUnavailable when the unit folder is
// missing; ServiceFailed when no such unit exists; RemoveFailed when it can't be removed.
ServiceResult RemoveService(const std::string& name);

// sd_notify over $NOTIFY_SOCKET; false when not run by systemd.
bool NotifyServiceManager(const std::string& state);

// SIGINT/SIGTERM call the handler once, on a thread of its own (never in signal
// context). Later signals are ignored.
void OnStopSignal(void (*handler)());

}  // namespace plat
