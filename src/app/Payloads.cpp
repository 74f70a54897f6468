/*
 * Reads payloads from the Qt resource folder ":/payload/", named by number, and writes one out as
 * an owner-only program through SaveBytesToFile.
 */
#include "app/Payloads.h"

#include <QFile>

#include "app/FileRoutines.h"
#include "app/VbError.h"

QByteArray LoadPayload(int number) {
    QFile f(":/payload/" + QString::number(number));
    if (!f.open(QIODevice::ReadOnly)) {
        return {};
    }
    return f.readAll();
}

void SavePayloadAsProgram(int number, const QString& path, const QString& missing) {
    const QByteArray payload = LoadPayload(number);
    // An embedded payload of zero bytes is refused as if it were absent.
    if (payload.isEmpty()) {
        throw VbError(ErrorNumber::FileNotFound, missing);
    }
    SaveBytesToFile(payload, path);
    // The permissions are set even when SaveBytesToFile kept an existing file at path.
    QFile::setPermissions(path,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}
