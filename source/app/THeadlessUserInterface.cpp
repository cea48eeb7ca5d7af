/*
 * Sends message boxes and error lines to the error descriptor and status entries to the output
 * descriptor, each as one UTF-8 line queued on the shared bounded writer.
 */
#include "app/THeadlessUserInterface.h"

#include "platform/TBoundedWriter.h"

THeadlessUserInterface::THeadlessUserInterface(std::FILE* out, std::FILE* err)
    : FWriter(TBoundedWriter::Instance()), FOut(fileno(out)), FErr(fileno(err))
{
}

// Gives the queued lines a bounded chance to drain.
THeadlessUserInterface::~THeadlessUserInterface() { FWriter.Flush(1000); }

void THeadlessUserInterface::MessageBox(const QString& text, const QString& caption, TMsgIcon)
{
    // An empty caption gives the bare text; otherwise "caption: text".
    ErrorLine(caption.isEmpty() ? text : caption + QStringLiteral(": ") + text);
}

void THeadlessUserInterface::StatusAdded(const QString& entry)
{
    // CR LF inside an entry is a line break, as in the window.
    QString text = entry;
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    FWriter.Write(FOut, text.toUtf8() + '\n');
}

void THeadlessUserInterface::ErrorLine(const QString& text) { FWriter.Write(FErr, text.toUtf8() + '\n'); }
