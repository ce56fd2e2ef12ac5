/*
 * Builds the operator's refusal messages for a serial port in Japanese, as UTF-8 strings of one or
 * two lines that start with the port's name. Named adds the device in parentheses when one is
 * known. PlugIn is the shared second line that asks for a USB adapter to be plugged in.
 */
#include "Refusals.h"

namespace {

std::string Named(const std::string& port, const std::string& device)
{
    // An empty device leaves just the port: "COM3" stays "COM3", and with a device it becomes
    // "COM3 (device)".
    return device.empty() ? port : port + " (" + device + ")";
}

const std::string PlugIn = u8"USB のアダプタなら、差し込んでから接続確認して下さい。";

}  // namespace

std::string NoSuchPortText(const std::string& port)
{
    return port + u8" はこのパソコンにありません。\n" + PlugIn;
}

std::string DeviceMissingText(const std::string& port, const std::string& device)
{
    return port + u8" は " + device + u8" ですが、このデバイスがありません。\n" + PlugIn;
}

std::string InUseText(const std::string& port, const std::string& device, const std::string& program)
{
    // With no program known the sentence ends at the full stop; otherwise the program's name
    // follows a colon before it.
    std::string who = program.empty() ? std::string(u8"。") : u8": " + program + u8"。";
    return Named(port, device) + u8" は他のプログラムが使っています" + who +
           u8"\nそのプログラムを終了してから接続確認して下さい。";
}

std::string NotPermittedText(const std::string& port, const std::string& device, const std::string& remedy)
{
    return Named(port, device) + u8" を開く権限がありません。\n" + remedy;
}

std::string NotSerialText(const std::string& port, const std::string& device)
{
    return Named(port, device) + u8" はシリアルポートではありません。";
}

std::string SettingsRefusedText(const std::string& port)
{
    return port + u8" は通信の設定を受け付けません。";
}

std::string OpenFailedText(const std::string& port, const std::string& device, const std::string& reason)
{
    return Named(port, device) + u8" が開けません: " + reason;
}
