#pragma once

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>

#include "support/FileBytes.h"

// A temporary program folder with its own copy of the program, and a runtime folder of its own
// for the single-instance lock (or the one given, to meet another copy's lock): tests that
// run at the same time never see each other's lock or files. The window's library is copied
// beside the program only when asked: headless runs need the program alone.
class TProgramFolder {
public:
    explicit TProgramFolder(const QString& runtime = {}, bool comJanela = false)
    {
        FBinary = FFolder.filePath("servidor-serial");
        EXPECT_TRUE(QFile::copy(QStringLiteral(SERVIDOR_BUILD_DIR "/servidor-serial"), FBinary));
        QFile::setPermissions(FBinary, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        if (comJanela) {
            EXPECT_TRUE(QFile::copy(QStringLiteral(SERVIDOR_BUILD_DIR "/" SERVIDOR_MODULO_JANELA),
                                    Path(QStringLiteral(SERVIDOR_MODULO_JANELA))));
        }
        FRuntimeDir = runtime.isEmpty() ? FRuntime.path() : runtime;
    }
    QString Path(const QString& name) const { return FFolder.filePath(name); }
    QString Folder() const { return FFolder.path(); }
    const QString& Binary() const { return FBinary; }
    const QString& RuntimeDir() const { return FRuntimeDir; }
    void Write(const QString& name, const QByteArray& bytes) const { WriteBytes(Path(name), bytes); }
    // What the folder holds, by name.
    QStringList Files() const { return QDir(FFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot); }
    // The test's environment with the runtime folder for the lock.
    QProcessEnvironment Environment() const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("XDG_RUNTIME_DIR", FRuntimeDir);
        return env;
    }

private:
    QTemporaryDir FFolder;
    QTemporaryDir FRuntime;
    QString FBinary;
    QString FRuntimeDir;
};
