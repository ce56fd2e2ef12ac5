// Why a port did not open, in the operator's words: Japanese, UTF-8, a few
// short lines for the tooltip of the status line. Private to the serial
// component. `port` is the COM name ("COM3"), `device` what it opens as
// the platform names it (empty when the platform gives no name).
#pragma once

#include <string>

// The number names no device on this PC.
std::string NoSuchPortText(const std::string& port);
// The number names a device that is not there (an adapter pulled out).
std::string DeviceMissingText(const std::string& port, const std::string& device);
// Another program holds it: `program` names it ("minicom (プロセス 812)"),
// or is empty when the system does not tell.
std::string InUseText(const std::string& port, const std::string& device, const std::string& program);
// The user may not open it; `remedy` says what gives access.
std::string NotPermittedText(const std::string& port, const std::string& device, const std::string& remedy);
std::string NotSerialText(const std::string& port, const std::string& device);
std::string SettingsRefusedText(const std::string& port);
// Any other failure, with the system's own words for it.
std::string OpenFailedText(const std::string& port, const std::string& device, const std::string& reason);
