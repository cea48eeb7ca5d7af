#include "platform/TComPort.h"

#include "platform/MonotonicClock.h"
#include "platform/Warnings.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <unistd.h>

#include <QSerialPort>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <termios.h>

#include "platform/AnsiText.h"
#include "platform/FileIO.h"
#include "platform/TComDataPacket.h"

namespace {

QString SystemError(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

bool ValidDataBits(int bits) { return bits >= 5 && bits <= 8; }

struct TSignalScope {
    explicit TSignalScope(int& depth) : Depth(depth) { ++Depth; }
    ~TSignalScope() { --Depth; }
    int& Depth;
};

}  // namespace

TComPort::TComPort() = default;

TComPort::~TComPort()
{
    Close();
    for (TComDataPacket* packet : FPackets)
        packet->FComPort = nullptr;
}

void TComPort::Link(TComDataPacket* packet) { FPackets.push_back(packet); }

void TComPort::Unlink(TComDataPacket* packet)
{
    FPackets.erase(std::remove(FPackets.begin(), FPackets.end(), packet), FPackets.end());
}

QString TComPort::DevicePath(const QString& port)
{
    const bool path = port.startsWith(QLatin1Char('/')) || port.startsWith(QLatin1String("./")) ||
                      port.startsWith(QLatin1String("../"));
    return path ? port : QStringLiteral("/dev/") + port;
}

namespace {

// The subsystem of a character device, e.g. "tty" or "mem"; empty when the system does not say.
QString Subsystem(dev_t device)
{
    const QString link = QStringLiteral("/sys/dev/char/%1:%2/subsystem").arg(major(device)).arg(minor(device));
    return QFileInfo(QFileInfo(link).canonicalFilePath()).fileName();
}

}  // namespace

TComPort::TDeviceCheck TComPort::CheckDevice(const QString& port)
{
    using K = TDeviceCheck::TKind;
    const QByteArray path = QFile::encodeName(DevicePath(port));
    struct stat st {};
    if (port.isEmpty() || ::stat(path.constData(), &st) != 0) {
        if (QRegularExpression(QStringLiteral("^COM[0-9]+$")).match(port).hasMatch())
            return {K::WindowsName, QStringLiteral("a Windows port name: on Linux give the device, such as /dev/ttyS0, "
                                                   "/dev/ttyUSB0, /dev/ttyACM0 or a stable /dev/serial/by-id/... name")};
        return {K::Missing, QStringLiteral("no such device")};
    }
    if (!S_ISCHR(st.st_mode))
        return {K::NotSerial, QStringLiteral("not a serial device (%1)").arg(FileKind(st.st_mode))};
    // Pseudo-terminal slaves (majors 136 to 143) have no entry of their own under /sys.
    const bool pseudoTerminal = major(st.st_rdev) >= 136 && major(st.st_rdev) <= 143;
    const QString subsystem = pseudoTerminal ? QStringLiteral("tty") : Subsystem(st.st_rdev);
    if (subsystem != QLatin1String("tty"))
        return {K::NotSerial, subsystem.isEmpty()
                                  ? QStringLiteral("not a serial device (a character device that is no terminal)")
                                  : QStringLiteral("not a serial device (a character device of the %1 subsystem)")
                                        .arg(subsystem)};
    if (::access(path.constData(), R_OK | W_OK) != 0 && errno == EACCES)
        return {K::NoPermission, QStringLiteral("not allowed to this user: serial devices belong to the group dialout "
                                                "(sudo usermod -a -G dialout $USER, then log in again)")};
    return {};
}

void TComPort::Open()
{
    if (Connected())
        return;
    auto fail = [this](const QString& why) {
        FSerial.reset();
        throw EComPort(QStringLiteral("Unable to open com port %1: %2").arg(FPort, why));
    };
    // Linux drivers have no 1.5 stop bits, and the serial layer would quietly use one.
    if (FStopBits == TStopBits::sbOne5StopBits)
        fail(QStringLiteral("1.5 stop bits are not supported on this system"));
    if (!ValidDataBits(FDataBits))
        fail(QStringLiteral("%1 data bits are not supported").arg(FDataBits));
    if (FBaudRate <= 0)
        fail(QStringLiteral("invalid baud rate %1").arg(FBaudRate));

    ++FOpenings;
    FSerial = std::make_unique<QSerialPort>();
    FSerial->setPortName(FPort);
    if (!FSerial->open(QIODevice::ReadWrite)) {
        // A missing device is what the failure itself says; the other causes need advice.
        const TDeviceCheck check = CheckDevice(FPort);
        if (check.Kind != TDeviceCheck::TKind::Serial && check.Kind != TDeviceCheck::TKind::Missing)
            Advise(QStringLiteral("TComPort"), QStringLiteral("Open"), FPort + QStringLiteral(" is ") + check.Text, FPort);
        fail(FSerial->errorString());
    }
    // Root passes the device's own exclusive mode, and another name (a link) passes the lock
    // file: a lock on the device itself keeps a second opener out in every case.
    if (::flock(static_cast<int>(FSerial->handle()), LOCK_EX | LOCK_NB) != 0)
        fail(QStringLiteral("the port is in use (%1)").arg(SystemError(errno)));
    try {
        Configure();
    } catch (const EComPort& e) {
        fail(e.Message());
    }
    ClearAdvice(FPort);
    connect(FSerial.get(), &QSerialPort::readyRead, this, &TComPort::ReadReceived);
    connect(FSerial.get(), &QSerialPort::errorOccurred, this,
            [this](QSerialPort::SerialPortError error) { ErrorOccurred(error); });
}

void TComPort::Configure()
{
    QSerialPort& serial = *FSerial;
    // The serial layer sets the rate, the non-standard ones included.
    if (!serial.setBaudRate(FBaudRate))
        throw EComPort(serial.errorString());
    // The rest straight on the line: the serial layer reads its settings back and refuses a
    // device that keeps its own (a pseudo-terminal is always 8 bits without parity).
    const int fd = static_cast<int>(serial.handle());
    termios tio {};
    if (::tcgetattr(fd, &tio) != 0)
        throw EComPort(SystemError(errno));
    static constexpr tcflag_t kSizes[] = {CS5, CS6, CS7, CS8};
    tio.c_cflag = (tio.c_cflag & ~CSIZE) | kSizes[FDataBits - 5];
    tio.c_cflag &= ~(PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    switch (FParity.Bits) {
    case TParityBits::prNone: break;
    case TParityBits::prOdd: tio.c_cflag |= PARENB | PARODD; break;
    case TParityBits::prEven: tio.c_cflag |= PARENB; break;
    case TParityBits::prMark: tio.c_cflag |= PARENB | PARODD | CMSPAR; break;
    case TParityBits::prSpace: tio.c_cflag |= PARENB | CMSPAR; break;
    }
    tio.c_iflag &= ~(INPCK | IGNPAR | PARMRK | IXON | IXOFF | IXANY);
    tio.c_iflag |= (FParity.Bits != TParityBits::prNone && FParity.Check) ? INPCK : IGNPAR;
    if (FStopBits == TStopBits::sbTwoStopBits)
        tio.c_cflag |= CSTOPB;
    const bool hardware = FFlowControl.ControlRTS == TRTSFlowControl::rtsHandshake || FFlowControl.OutCTSFlow;
    if (hardware)
        tio.c_cflag |= CRTSCTS;
    if (FFlowControl.XonXoffOut)
        tio.c_iflag |= IXON;
    if (FFlowControl.XonXoffIn)
        tio.c_iflag |= IXOFF;
    tio.c_cc[VSTART] = static_cast<cc_t>(FFlowControl.XonChar);
    tio.c_cc[VSTOP] = static_cast<cc_t>(FFlowControl.XoffChar);
    // The plain ioctl: the C library's tcsetattr turns a pseudo-terminal's ignored size and
    // parity into a failure. The structure's head is the kernel's own layout.
    if (::ioctl(fd, TCSETS, &tio) != 0)
        throw EComPort(SystemError(errno));
    // Modem lines are best effort: pseudo-terminals and some adapters have none.
    if (!hardware)
        serial.setRequestToSend(FFlowControl.ControlRTS == TRTSFlowControl::rtsEnable);
    if (FFlowControl.ControlDTR != TDTRFlowControl::dtrHandshake)
        serial.setDataTerminalReady(FFlowControl.ControlDTR == TDTRFlowControl::dtrEnable);
    serial.clearError();
}

bool TComPort::Connected() const { return FSerial && FSerial->isOpen(); }

void TComPort::Close()
{
    if (!FSerial)
        return;
    FSerial->disconnect(this);
    FSerial->close();
    if (FInSignal > 0)
        FSerial.release()->deleteLater();  // we are inside its own signal
    else
        FSerial.reset();
    for (TComDataPacket* packet : FPackets)
        packet->FBuffer.clear();
}

void TComPort::ClearBuffer(bool input, bool output)
{
    if (!Connected())
        return;
    if (input)
        FSerial->clear(QSerialPort::Input);
    if (output && FSerial)
        FSerial->clear(QSerialPort::Output);
}

int TComPort::InputCount()
{
    if (!Connected())
        throw EComPort(QStringLiteral("Com port %1 is not open").arg(FPort));
    // The device itself, not the serial layer's buffer: a hung-up line keeps answering 0 there.
    int waiting = 0;
    if (::ioctl(static_cast<int>(FSerial->handle()), FIONREAD, &waiting) != 0)
        throw EComPort(QStringLiteral("Com port %1: %2").arg(FPort, SystemError(errno)));
    return waiting + static_cast<int>(FSerial->bytesAvailable());
}

bool TComPort::Write(const QByteArray& bytes)
{
    if (!Connected())
        throw EComPort(QStringLiteral("Com port %1 is not open").arg(FPort));
    if (FSerial->bytesToWrite() > kSaidaMaxima)
        return false;
    if (FSerial->write(bytes) != bytes.size())
        throw EComPort(QStringLiteral("Com port %1: %2").arg(FPort, FSerial->errorString()));
    return true;
}

void TComPort::ReadReceived()
{
    const TSignalScope scope(FInSignal);
    if (!FSerial)
        return;
    const QByteArray bytes = FSerial->readAll();
    if (bytes.isEmpty())
        return;
    FUltimaRecepcao = MonotonicMs();
    const QString chunk = AnsiToString(bytes);
    // A handler may unlink packets or close the port; walk a copy.
    const std::vector<TComDataPacket*> packets = FPackets;
    for (TComDataPacket* packet : packets) {
        if (std::find(FPackets.begin(), FPackets.end(), packet) != FPackets.end())
            packet->HandleData(chunk);
    }
}

void TComPort::ErrorOccurred(int error)
{
    const TSignalScope scope(FInSignal);
    // A vanished device reports its read error endlessly; the next InputCount tells the reader.
    // Closed from the loop, not here: the error may come from inside one of our own calls.
    if ((error == QSerialPort::ReadError || error == QSerialPort::ResourceError) && !FClosePending) {
        FClosePending = true;
        QMetaObject::invokeMethod(this, [this, opening = FOpenings] {
            FClosePending = false;
            if (FOpenings == opening)
                Close();
        }, Qt::QueuedConnection);
    }
}
