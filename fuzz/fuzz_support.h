#pragma once
// Pieces shared by the fuzz targets.
#include <jovzip/jovzip.h>
#include <QtCore/QIODevice>
#include <QtCore/QtGlobal>

namespace fuzzsupport {

// Qt's warnings (a QBuffer refusing a seek, for one) are expected here and would only slow the
// run down: they are dropped.
inline void silenceQt()
{
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

// A write-only sink that takes every byte and keeps none.
class DiscardDevice : public QIODevice {
public:
    DiscardDevice() { open(QIODevice::WriteOnly); }
    bool isSequential() const override { return true; }
    qint64 written = 0;

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char*, qint64 length) override
    {
        written += length;
        return length;
    }
};

// Answers every password request with the same password.
class FixedPassword : public IJOVZipGetPassWordEvent {
public:
    KResult QueryInterface(const GUID&, void**) override { return K_E_NOINTERFACE; }
    unsigned long AddRef() override { return 1; }
    unsigned long Release() override { return 1; }
    void getPasswordEvent(IJOVZipFileEntry*, QString* password) override { *password = QStringLiteral("fuzz"); }
};

} // namespace fuzzsupport
