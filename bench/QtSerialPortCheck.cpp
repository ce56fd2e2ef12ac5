// The connection check written as a program on Qt Serial Port, as a
// blocking client without an event loop of its own: QSerialPort's
// waitForBytesWritten and waitForReadyRead against a deadline for each
// reply. Run by the benchmark as a peer of the tool: each line on standard
// input names a line speed and starts one check of the device given as the
// first argument; each line on standard output gives the check's duration
// in ms, from the start of opening to the end of the last reply, and "ok"
// when the unit was identified.
#include <chrono>
#include <cstdio>
#include <iostream>
#include <string>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QSerialPort>

namespace {

constexpr int LimitMs = 50;

struct Exchange {
    const char* Command;
    qint64 ReplyLength;  // with its end mark
    const char* Expected;  // what the reply begins with
};

constexpr Exchange Exchanges[] = {
    {"?\r", 3, "OK"}, {"U?\r", 4, "KX7"}, {"V?\r", 5, ""}, {"F?\r", 3, ""}, {"D?\r", 7, ""},
};

bool Run(QSerialPort& port, const Exchange& exchange)
{
    port.clear(QSerialPort::AllDirections);
    QDeadlineTimer deadline(LimitMs);
    port.write(exchange.Command);
    if (!port.waitForBytesWritten(static_cast<int>(deadline.remainingTime()))) return false;
    while (port.bytesAvailable() < exchange.ReplyLength) {
        if (deadline.hasExpired() || !port.waitForReadyRead(static_cast<int>(deadline.remainingTime()))) return false;
    }
    return port.read(exchange.ReplyLength).startsWith(exchange.Expected);
}

bool Check(const QString& device, int baud, double& ms)
{
    auto begin = std::chrono::steady_clock::now();
    QSerialPort port;
    port.setPortName(device);
    port.setBaudRate(baud);
    port.setDataBits(QSerialPort::Data8);
    port.setParity(QSerialPort::NoParity);
    port.setStopBits(QSerialPort::OneStop);
    port.setFlowControl(QSerialPort::NoFlowControl);
    bool identified = port.open(QIODevice::ReadWrite);
    if (identified) {
        port.clear(QSerialPort::AllDirections);
        for (const Exchange& exchange : Exchanges) {
            if (!Run(port, exchange)) {
                identified = false;
                break;
            }
        }
    }
    ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    return identified;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication application(argc, argv);
    if (argc != 2) return 2;
    QString device = QString::fromLocal8Bit(argv[1]);
    for (std::string speed; std::getline(std::cin, speed);) {
        double ms = 0;
        bool identified = Check(device, std::stoi(speed), ms);
        printf("%.4f %s\n", ms, identified ? "ok" : "fail");
        fflush(stdout);
    }
    return 0;
}
