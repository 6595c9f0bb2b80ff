// Replays the fuzz targets' seed corpus and saved regression inputs through their checks:
// every input that once broke an invariant stays fixed, in every build of the suite.
#include "fuzzchecks.h"

#include <QDir>
#include <QFile>
#include <QtTest>

namespace {

// The targets whose corpus and regression folders get replayed; each name must also be known to
// check_for.
const QStringList targets = {QStringLiteral("settings"), QStringLiteral("statements"), QStringLiteral("burst")};

// Files in ZRVN_FUZZ_INPUTS/kind/target, sorted by name so the rows keep a stable order; a folder
// that is absent gives an empty list.
QFileInfoList inputs(const QString& kind, const QString& target)
{
    return QDir(QStringLiteral(ZRVN_FUZZ_INPUTS "/%1/%2").arg(kind, target)).entryInfoList(QDir::Files, QDir::Name);
}

} // namespace

class tst_FuzzReplay : public QObject
{
    Q_OBJECT

private slots:
    void seedsPresent_data();
    void seedsPresent();
    void replay_data();
    void replay();
};

void tst_FuzzReplay::seedsPresent_data()
{
    QTest::addColumn<QString>("target");
    for (const QString& target : targets)
        QTest::newRow(qPrintable(target)) << target;
}

// Fails when check_for has no check for the name, or when the target's corpus folder is empty, so
// a target cannot pass replay without inputs.
void tst_FuzzReplay::seedsPresent()
{
    QFETCH(QString, target);
    QVERIFY(fuzzcheck::check_for(target));
    QVERIFY2(!inputs(QStringLiteral("corpus"), target).isEmpty(), qPrintable(target));
}

void tst_FuzzReplay::replay_data()
{
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("path");
    // One row per file, named kind/target/file.
    for (const QString& kind : {QStringLiteral("corpus"), QStringLiteral("regressions")}) {
        for (const QString& target : targets) {
            for (const QFileInfo& file : inputs(kind, target))
                QTest::newRow(qPrintable(kind + '/' + target + '/' + file.fileName())) << target << file.filePath();
        }
    }
}

void tst_FuzzReplay::replay()
{
    QFETCH(QString, target);
    QFETCH(QString, path);
    QFile file(path);
    QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(path));
    // Reads the whole file as one input and runs the target's check on it, as the libFuzzer entry
    // does with its buffer.
    const QString fault = fuzzcheck::check_for(target)(file.readAll());
    QVERIFY2(fault.isEmpty(), qPrintable(fault));
}

QTEST_MAIN(tst_FuzzReplay)
#include "tst_fuzzreplay.moc"
