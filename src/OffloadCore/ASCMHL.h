#pragma once
// ASC MHL v2.0 histories: the `ascmhl` folder of a backup folder holds one numbered generation
// per write and the chain `ascmhl_chain.xml`, which names every generation with the C4 id of
// its exact bytes. A write holds an exclusive lock on the folder, checks every earlier
// generation against the chain, publishes its generation and then the chain under temporary
// names, and never modifies a generation. Generations and chains are written in the published
// form that other ASC MHL tools read; chains in this system's earlier form are read as well.
// Stateless; every call runs on the caller's thread.
#include <QByteArray>
#include <QString>

#include <vector>

#include "Models.h"
#include "Result.h"

namespace ASCMHL {

// One entry of the chain.
struct Generation {
    int number = 0;   // 1 for the first generation
    QString name;     // file name inside ascmhl
    QString c4;       // C4 id of the file's bytes, 90 characters
    bool operator==(const Generation &) const = default;
};

// At most this many generations fit the four-digit numbering.
constexpr int kMaxGenerations = 9999;

// "123456789ABCDEFGHJKLMNPQRSTUVWXYZabcdefghijkmnopqrstuvwxyz".
const QByteArray &alphabet();

// Writes the record's next generation into folderUrl/ascmhl through the backup folder's
// descriptor (owned by the caller); returns the URL of the new generation file.
Result<QString> write(const CardRecord &record, const QString &folderUrl, int directoryFd);

// The generations a chain file lists, in order; either form of the chain.
Result<std::vector<Generation>> parseChain(const QByteArray &data);
// The generation's bytes, read through the ascmhl folder's descriptor, once their C4 id is
// found equal to the chain's.
Result<QByteArray> read(const Generation &generation, int ascmhlFd);

// "c4" and the 64-byte SHA-512 digest in base 58, 88 digits with leading "1"s: 90 characters.
QString c4(const QByteArray &sha512);
// The C4 id of some bytes.
QString c4Of(const QByteArray &bytes);
// 90 characters, "c4" and 88 alphabet bytes; the numeric range is not checked.
bool isC4(const QString &text);

// The name of a generation: "0001_" + the folder URL's last component + "_" + end in UTC as
// yyyy-MM-dd_HHmmss + "Z.mhl".
QString generationName(int number, const QString &folderUrl, const QDateTime &end);

} // namespace ASCMHL
