/*
 * Sets up the programs a working folder needs. The converter tool set is taken from an embedded
 * payload, written to a zip, unpacked into a calibre subfolder, and the zip is then removed. The
 * encoder's launcher is saved from a second payload. Each unpack step runs through SinkStep, which
 * hands a failure to the error sink together with the step's line number.
 */
#include "text/ToolSet.h"
#include "app/ErrorReport.h"

#include <QFile>

#include "app/FileRoutines.h"
#include "app/Payloads.h"
#include "unzip/cUnzip.h"

void UnpackToolSet(const QString& tempFolder, const ErrorSink& errors,
                   const std::atomic<bool>* stop) {
    const QString module = QStringLiteral("Form1");
    const QString procedure = QStringLiteral("Form_Paint");
    // Every step is reported under module Form1 and procedure Form_Paint, with the line number
    // given at the call.
    auto step = [&](int line, const std::function<void()>& body) {
        return SinkStep(errors, module, procedure, line, body);
    };
    const QString zipPath = tempFolder + "/calibre.zip";
    QByteArray payload;
    step(106, [&] {
        payload = LoadPayload(101);
        if (payload.isEmpty()) {
            throw VbError(ErrorNumber::FileNotFound,
                          QStringLiteral("The converter tool set is missing from the program"));
        }
    });
    step(108, [&] {
        // A zip that already exists is not rewritten, so one left from an earlier run is unpacked
        // as it stands.
        if (!PathExists(zipPath)) {
            SaveBytesToFile(payload, zipPath);
        }
    });
    // The payload is not needed after step 108, and clearing it releases its memory before the
    // unpack.
    payload.clear();
    step(112, [&] {
        cUnzip unzip;
        unzip.SetZipFile(zipPath);
        unzip.SetUseFolderNames(true);
        unzip.SetUnzipFolder(tempFolder + "/calibre");
        if (stop) {
            // The unzipper's Cancel signal is answered from the stop flag, so setting that flag
            // from another thread ends the unpacking.
            QObject::connect(&unzip, &cUnzip::Cancel,
                             [stop](const QString&, bool& cancel) { cancel = stop->load(); });
        }
        unzip.Unzip();
    });
    step(114, [&] { DeleteFileSafe(zipPath); });
}

void InstallEncoder(const QString& folder) {
    SavePayloadAsProgram(102, folder + "/lame",
                         QStringLiteral("The encoder is missing from the program"));
}
