// The command line: what it accepts, what it refuses, and the program as a process without a
// display: exit statuses, output lines, the store read and never written, the history kept.

#include "cli/PingCommand.h"
#include "engine/HistoryStore.h"
#include "store/RegStore.h"
#include "support/TestTcpServer.h"
#include "support/gui/TestEnvironment.h"

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <utility>

namespace {

struct Run {
    int status = -1;
    QByteArray out;
    QByteArray err;
};

// The real program, with no display at all and the test's private folders.
Run RunProgram(const QStringList &arguments) {
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XAUTHORITY"})
        env.remove(QLatin1String(name));
    process.setProcessEnvironment(env);
    // The event loop runs while it waits: the test's servers live on it.
    QSignalSpy done(&process, &QProcess::finished);
    process.start(QStringLiteral(VENNATRO_PROGRAM), arguments);
    Run run;
    if (!done.wait(30000))
        return run;
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -2;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
#ifdef Q_OS_WIN
    // Windows' text streams end lines in CR LF; a lone CR is still the program's own.
    run.out.replace("\r\n", "\n");
    run.err.replace("\r\n", "\n");
#endif
    return run;
}

} // namespace

class TestCommandLine : public QObject {
    Q_OBJECT
    TestEnvironment env;

private slots:
    void parses_data();
    void parses();
    void refuses_data();
    void refuses();
    void pingsAndSaysSoInItsExitStatus();
    void readsTheStoreAndNeverWritesIt();
    void checksThroughTheProgram();
    void startsWithoutTheTlsLibrary();
};

void TestCommandLine::parses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("urls");
    QTest::addColumn<int>("count");
    QTest::addColumn<int>("interval");
    QTest::addColumn<int>("httpPort");
    QTest::addColumn<bool>("tls");
    QTest::addColumn<QString>("accepted"); // "-": not given
    QTest::addColumn<int>("slowAbove");    // -1: not given
    QTest::newRow("one") << QStringList{"--ping", "example.test"} << QStringList{"example.test"}
                         << 1 << 1 << -1 << false << "-" << -1;
    QTest::newRow("several, options after")
        << QStringList{"--ping", "a.test", "https://b.test/", "--count", "3", "--interval=5"}
        << QStringList{"a.test", "https://b.test/"} << 3 << 5 << -1 << false << "-" << -1;
    QTest::newRow("options first") << QStringList{"--http-port", "8080", "--ping", "a.test"}
                                   << QStringList{"a.test"} << 1 << 1 << 8080 << false << "-" << -1;
    QTest::newRow("inline url") << QStringList{"--ping=a.test"} << QStringList{"a.test"} << 1 << 1
                                << -1 << false << "-" << -1;
    QTest::newRow("the checks") << QStringList{"--tls",           "--ping",
                                               "https://a.test/", "--accept-status",
                                               " 200-299, 304 ",  "--slow-above=1500"}
                                << QStringList{"https://a.test/"} << 1 << 1 << -1 << true
                                << "200-299, 304" << 1500;
    QTest::newRow("any status, never slow")
        << QStringList{"--ping", "a.test", "--accept-status=", "--slow-above", "0"}
        << QStringList{"a.test"} << 1 << 1 << -1 << false << "" << 0;
}

void TestCommandLine::parses() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, urls);
    QString error;
    const std::optional<PingCommandRequest> request = ParsePingCommand(arguments, &error);
    QVERIFY2(request, qPrintable(error));
    QCOMPARE(request->urls, urls);
    QTEST(request->count, "count");
    QTEST(request->intervalSeconds, "interval");
    QFETCH(int, httpPort);
    QCOMPARE(request->httpPort.value_or(-1), httpPort);
    QTEST(request->tls, "tls");
    QTEST(request->acceptedStatus.value_or(QStringLiteral("-")), "accepted");
    QTEST(request->slowAboveMs ? int(*request->slowAboveMs) : -1, "slowAbove");
}

void TestCommandLine::refuses_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("reason");
    QTest::newRow("unknown option") << QStringList{"--bogus"} << "unknown option \"--bogus\"";
    QTest::newRow("no url") << QStringList{"--count", "2"} << "no URL given";
    QTest::newRow("ping without url") << QStringList{"--ping"} << "no URL given";
    QTest::newRow("ftp") << QStringList{"--ping", "ftp://x.test/"}
                         << "Only HTTP and HTTPS protocols are supported.";
    QTest::newRow("bad port") << QStringList{"--ping", "http://x.test:99999/"}
                              << "Invalid port in the address.";
    QTest::newRow("count 0") << QStringList{"--ping", "x.test", "--count", "0"}
                             << "--count takes a whole number from 1 to 1000000, not \"0\"";
    QTest::newRow("count negative")
        << QStringList{"--ping", "x.test", "--count", "-1"} << "not \"-1\"";
    QTest::newRow("count text") << QStringList{"--ping", "x.test", "--count", "abc"}
                                << "not \"abc\"";
    QTest::newRow("interval too long")
        << QStringList{"--ping", "x.test", "--interval", "86401"} << "from 1 to 86400";
    QTest::newRow("crlf") << QStringList{"--ping", "http://x.test/a\r\nX-Injected: yes"}
                          << "contains control characters";
    QTest::newRow("empty url") << QStringList{"--ping", ""} << "No address specified.";
    QTest::newRow("bare scheme") << QStringList{"--ping", "http://"} << "No address specified.";
    QTest::newRow("metrics folder missing")
        << QStringList{"--ping", "x.test", "--metrics-file", "/no/such/folder/v.prom"}
        << "does not exist";
    QTest::newRow("stray word") << QStringList{"x.test"} << "unknown option \"x.test\"";
    QTest::newRow("serve with ping")
        << QStringList{"--serve", "--ping", "x.test"} << "--serve takes no other option";
    QTest::newRow("attempts above the settings' range")
        << QStringList{"--ping", "x.test", "--attempts", "101"} << "from 1 to 100";
    QTest::newRow("status words") << QStringList{"--ping", "x.test", "--accept-status", "2xx"}
                                  << "--accept-status takes status codes from 100 to 599";
    QTest::newRow("status reversed")
        << QStringList{"--ping", "x.test", "--accept-status", "399-200"} << "not \"399-200\"";
    QTest::newRow("status without a value")
        << QStringList{"--ping", "x.test", "--accept-status"} << "--accept-status needs a value";
    QTest::newRow("slow above the settings' range")
        << QStringList{"--ping", "x.test", "--slow-above", "3600001"} << "from 0 to 3600000";
    QTest::newRow("tls with a value")
        << QStringList{"--ping", "x.test", "--tls=1"} << "--tls takes no value";
}

void TestCommandLine::refuses() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, reason);
    QString error;
    QVERIFY(!ParsePingCommand(arguments, &error));
    QVERIFY2(error.contains(reason), qPrintable(error));
}

void TestCommandLine::pingsAndSaysSoInItsExitStatus() {
    TestTcpServer http;
    QVERIFY(http.listen());
    http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    const QString address = QStringLiteral("http://127.0.0.1:%1/cli").arg(http.port());
    const quint16 closed = TestTcpServer::closedPort();
    const QString refused = QStringLiteral("http://127.0.0.1:%1/").arg(closed);

    const Run ok = RunProgram({"--ping", address, "--count", "2"});
    QCOMPARE(ok.status, 0);
    QVERIFY2(ok.err.isEmpty(), ok.err.constData());
    QVERIFY(!ok.out.contains('\r'));
    QCOMPARE(ok.out.count(QStringLiteral("] Connection to [%1] (port %2) completed in ")
                              .arg(address)
                              .arg(http.port())
                              .toUtf8()),
             2);
    QCOMPARE(http.connectionCount(), 2);
    QVERIFY(http.received(0).startsWith("HEAD /cli HTTP/1.0\r\n"));

    // One address fails: status 1, each line names its address (the failure line names the
    // host only, so the URL goes before it).
    const Run mixed = RunProgram({"--ping", address, refused, "--attempts", "1"});
    QCOMPARE(mixed.status, 1);
    QCOMPARE(mixed.out.count("completed in"), 1);
    QCOMPARE(mixed.out.count(QStringLiteral("\n%1: [").arg(refused).toUtf8()), 1);
    QCOMPARE(
        mixed.out.count(
            QStringLiteral("Error connecting to [127.0.0.1] (port %1): Connection refused (10061).")
                .arg(closed)
                .toUtf8()),
        1);

    // --json: one object a finished ping, nothing else on the standard output.
    const Run json = RunProgram({"--ping", address, refused, "--attempts", "1", "--json"});
    QCOMPARE(json.status, 1);
    QList<QByteArray> lines = json.out.trimmed().split('\n');
    QCOMPARE(lines.size(), 2);
    if (!lines[0].contains("\"completed\""))
        std::swap(lines[0], lines[1]);
    const QJsonObject done = QJsonDocument::fromJson(lines[0]).object();
    QCOMPARE(done.value("address").toString(), address);
    QCOMPARE(done.value("outcome").toString(), QStringLiteral("completed"));
    QVERIFY(done.value("duration_seconds").toDouble() > 0);
    QCOMPARE(done.value("http_status").toInt(), 200);
    const QDateTime at = QDateTime::fromString(done.value("time").toString(), Qt::ISODateWithMs);
    QVERIFY2(at.timeSpec() == Qt::UTC && qAbs(at.secsTo(QDateTime::currentDateTimeUtc())) < 60,
             lines[0].constData());
    const QJsonObject failed = QJsonDocument::fromJson(lines[1]).object();
    QCOMPARE(failed.value("address").toString(), refused);
    QCOMPARE(failed.value("outcome").toString(), QStringLiteral("failed"));
    QCOMPARE(failed.value("code").toInt(), 10061);
    QCOMPARE(failed.value("text").toString(), QStringLiteral("Connection refused"));
    QVERIFY(failed.value("duration_seconds").isNull());

    // A password in an address never reaches the output.
    const QString secret = QStringLiteral("http://ann:s3cret@127.0.0.1:%1/cli").arg(http.port());
    for (const QStringList &extra : {QStringList{}, QStringList{"--json"}}) {
        const Run hidden = RunProgram(QStringList{"--ping", secret} + extra);
        QCOMPARE(hidden.status, 0);
        QVERIFY2(!hidden.out.contains("s3cret") && hidden.out.contains("ann@127.0.0.1"),
                 hidden.out.constData());
    }

    // -h is the command line's help, and a word the window does not know its usage error.
    QVERIFY(RunProgram({"-h"}).out.startsWith("Usage: vennatro"));
    const Run stray = RunProgram({"-quiet", "more"});
    QCOMPARE(stray.status, 2);
    QVERIFY(stray.err.contains("-quiet"));

    const Run usage = RunProgram({"--ping", "ftp://x.test/"});
    QCOMPARE(usage.status, 2);
    QVERIFY(usage.out.isEmpty());
    QVERIFY(usage.err.contains("Only HTTP and HTTPS protocols are supported."));

    const Run version = RunProgram({"--version"});
    QCOMPARE(version.status, 0);
    QVERIFY(version.out.startsWith("Vennatro "));

    // Every ping is in the history, with its outcome.
    HistoryStore history;
    history.SetQuickCheck(false);
    QVERIFY(history.Open());
    const QDateTime now = QDateTime::currentDateTimeUtc();
    QCOMPARE(history.Rows(address, now.addSecs(-600), now.addSecs(60)).size(), 4);
    QCOMPARE(history.Rows(refused, now.addSecs(-600), now.addSecs(60)).size(), 2);
}

void TestCommandLine::readsTheStoreAndNeverWritesIt() {
    TestTcpServer http;
    QVERIFY(http.listen());
    http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 204 No Content\r\n\r\n"}));
    // The store's HTTP port and attempts apply; the store stays as it was, byte for byte.
    const QByteArray values = QStringLiteral("\"HTTP port\"=dword:%1\r\n\"Ping attempts\"="
                                             "dword:00000001\r\n")
                                  .arg(http.port(), 8, 16, QLatin1Char('0'))
                                  .toUtf8();
#ifdef Q_OS_WIN
    // The store is the registry: the same values put there, read back whole before and after.
    RegParseError parseError;
    const std::optional<RegDocument> doc =
        ParseRegFile(TestEnvironment::StoreText(values), QStringLiteral("values"), &parseError);
    QVERIFY2(doc, qPrintable(parseError.message));
    SaveRegStore(RegStorePath(), *doc);
    const auto stored = [] {
        QString problem;
        const std::optional<RegDocument> now = ReadRegStore(RegStorePath(), &problem);
        return now ? SerializeRegFile(*now) : problem.toUtf8();
    };
    const QByteArray before = stored();
    QVERIFY(before.contains("\"Ping attempts\"=dword:00000001"));

    const Run run = RunProgram({"--ping", "127.0.0.1/stored"});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains(QStringLiteral("(port %1) completed").arg(http.port()).toUtf8()));
    QCOMPARE(stored(), before);
    SaveRegStore(RegStorePath(), RegDocument{});
#else
    QVERIFY(env.WriteStore(values));
    QFile store(env.StorePath());
    QVERIFY(store.open(QIODevice::ReadOnly));
    const QByteArray before = store.readAll();
    store.close();
    const QDateTime modified = QFileInfo(env.StorePath()).lastModified();

    const Run run = RunProgram({"--ping", "127.0.0.1/stored"});
    QCOMPARE(run.status, 0);
    QVERIFY(run.out.contains(QStringLiteral("(port %1) completed").arg(http.port()).toUtf8()));
    QVERIFY(store.open(QIODevice::ReadOnly));
    QCOMPARE(store.readAll(), before);
    QCOMPARE(QFileInfo(env.StorePath()).lastModified(), modified);

    // A store that cannot be read: the defaults, said once, and the file left alone.
    QVERIFY(env.WriteStore("this is no value line\r\n"));
    QFile bad(env.StorePath());
    QVERIFY(bad.open(QIODevice::ReadOnly));
    const QByteArray badBytes = bad.readAll();
    bad.close();
    const Run defaults = RunProgram({"--ping", "http://127.0.0.1:1/", "--timeout", "5"});
    QCOMPARE(defaults.status, 1);
    QCOMPARE(defaults.err.count("using the default settings"), 1);
    // The default of three attempts: three error lines.
    QCOMPARE(defaults.out.count("Error connecting to"), 3);
    QVERIFY(bad.open(QIODevice::ReadOnly));
    QCOMPARE(bad.readAll(), badBytes);
    QVERIFY(!QFile::exists(env.StorePath() + QStringLiteral(".bad")));
#endif
}

void TestCommandLine::checksThroughTheProgram() {
    // The TLS sites through the program are the end-to-end metrics suite's; here what needs
    // no TLS: slow, the precise time-out and a stored list that is no list.
    TestTcpServer late;
    QVERIFY(late.listen());
    TestTcpServer::Script script = TestTcpServer::Script::answer({"HTTP/1.0 503 Busy\r\n\r\n"});
    script.delayMs = 300;
    late.setScript(script);
    const QString address = QStringLiteral("http://127.0.0.1:%1/").arg(late.port());
    const Run slow = RunProgram({"--ping", address, "--slow-above", "100"});
    QCOMPARE(slow.status, 0);
    QVERIFY2(slow.out.contains(" seconds. (slow)\n"), slow.out.constData());
    const Run refused =
        RunProgram({"--ping", address, "--accept-status", "200-299", "--attempts", "1"});
    QCOMPARE(refused.status, 1);
    QVERIFY2(refused.out.contains("): HTTP status 503 is not accepted (0).\n"),
             refused.out.constData());

    TestTcpServer silent;
    QVERIFY(silent.listen());
    silent.setScript(TestTcpServer::Script::neverAnswer());
    QElapsedTimer clock;
    clock.start();
    const Run timedOut =
        RunProgram({"--ping", QStringLiteral("http://127.0.0.1:%1/").arg(silent.port()),
                    "--timeout", "1", "--attempts", "1"});
    QCOMPARE(timedOut.status, 1);
    QVERIFY(timedOut.out.contains("Connection timed out (10060)."));
    QVERIFY2(clock.elapsed() >= 1000, QByteArray::number(clock.elapsed()));

    // A stored list that is no list: said once on the error stream, every answer accepted.
    QVERIFY(env.WriteStore("\"Accepted HTTP status\"=\"2xx\"\r\n"));
    const Run stored = RunProgram({"--ping", address});
    QCOMPARE(stored.status, 0);
    QCOMPARE(stored.err.count("\"Accepted HTTP status\" (\"2xx\") is not valid"), 1);
}

void TestCommandLine::startsWithoutTheTlsLibrary() {
    // OpenSSL is loaded by the first TLS check: linked, it would cost every start of the
    // command line about a millisecond of CPU time.
    QProcess readelf;
    readelf.start(QStringLiteral("readelf"),
                  {QStringLiteral("-d"), QStringLiteral(VENNATRO_PROGRAM)});
    if (!readelf.waitForStarted(10000))
        QSKIP("readelf is not installed (Debian: binutils)");
    QVERIFY(readelf.waitForFinished(30000));
    const QByteArray needed = readelf.readAllStandardOutput();
    QVERIFY2(needed.contains("(NEEDED)"), needed.constData());
    QVERIFY2(!needed.contains("libssl") && !needed.contains("libcrypto.so"), needed.constData());
}

QTEST_GUILESS_MAIN(TestCommandLine)
#include "test_commandline.moc"
