// Alerts follow the state of each address: one e-mail and one error ping an outage, a
// recovery notice when it answers again, nothing from the error ping's own pings.

#include "engine/AlertChannels.h"
#include "engine/AlertPolicy.h"
#include "engine/HistoryStore.h"
#include "engine/PingEngine.h"
#include "engine/PingSession.h"
#include "engine/PingTarget.h"
#include "engine/SnoozeList.h"
#include "engine/WatchList.h"
#include "support/EngineProbe.h"
#include "support/TestHelpers.h"
#include "support/TestHttpReceiver.h"
#include "support/TestSmtpServer.h"
#include "support/TestTcpServer.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <memory>
#include <optional>

namespace {

const QDateTime T0(QDate(2026, 12, 8), QTime(8, 0), Qt::UTC);

// A moment minutes:seconds into a run, on both clocks; wallShift moves the wall clock alone
// (a clock set forward or back).
AlertMoment At(int minutes, int seconds = 0, qint64 wallShiftSeconds = 0) {
    const qint64 s = qint64(minutes) * 60 + seconds;
    return AlertMoment{s * 1000, T0.addSecs(s + wallShiftSeconds)};
}
} // namespace

class TestAlerts : public QObject {
    Q_OBJECT

private slots:
    void policyAlertsOncePerOutage();
    void policyRepeatsWhenDue();
    void policyRecoveryNeedsAnAlertedFailure();
    void policySlowEpisodesAndCertificateDays();
    void storedStatusListThatIsNoListIsSaidOnce();
    void engineSendsOneMailPerOutageAndARecovery();
    void errorPingAddressRaisesNoAlerts();
    void cancelledPingChangesNoState();
    void cancelAbortsTheMailAtOnce();

    void policyDecisions_data();
    void policyDecisions();
    void alertKeyMakesOneSiteOfItsSpellings();
    void policyRestoresWhatARunLeft();
    void snoozeListReadsAndStores();
    void alertTextTemplates_data();
    void alertTextTemplates();
    void maskedUrlsKeepNoSecret_data();
    void maskedUrlsKeepNoSecret();
    void channelsPostTheProgramsJson();
    void channelsHandOtherSchemesToApprise();
    void channelsSayEachFailureOnce();
    void channelsRunAtMostFourAtOnce();
    void channelsTakeBadLists();
    void engineAlertsAfterThreeFailuresInARow();
    void wallClockJumpNeitherRepeatsNorLengthens();
    void restartDuringAnOutageAlertsOnce();
    void autoPingAndWatchedRowShareOneAlert();
    void snoozeOutlivesARestartAndEndsByItself();

private:
    struct Rig {
        AlertPolicy policy;
        PingEngine engine;
        TestTcpServer http;
        TestSmtpServer smtp;
        QStringList log;
        QStringList failures;                     // addresses whose ping failed
        QList<QPair<QString, qint64>> recoveries; // address, seconds down
        QList<AlertEvent> alerts;
        int finished = 0;

        explicit Rig(quint32 repeat = 0, quint32 alertAfter = 1) {
            engine.SetAlertPolicy(&policy);
            policy.SetRepeatMinutes(repeat);
            policy.SetAlertAfter(alertAfter);
            http.listen();
            TOptions o = DefaultOptions();
            o.PingAttempts = 1;
            o.ShowNotifications = true;
            o.SendEmailOnError = true;
            o.ErrorEmailAddress = QStringLiteral("ops@example.test");
            o.FromAddress = QStringLiteral("Vennatro <v@example.test>");
            o.SMTPServer = QStringLiteral("127.0.0.1");
            o.SMTPPort = smtp.port();
            o.SMTPSecurity = 3;
            o.RepeatAlertsEvery = repeat;
            engine.ApplySettings(o, EngineContext{QStringLiteral("Vennatro/1.0"),
                                                  QStringLiteral("host"),
                                                  QStringLiteral("Vennatro 1.0")});
            engine.SetRetryPauseMs(0);
            QObject::connect(&engine, &PingEngine::logText, [this](const QString &t) { log << t; });
            QObject::connect(&engine, &PingEngine::pingFailed,
                             [this](const QString &address) { failures << address; });
            QObject::connect(&engine, &PingEngine::recovered,
                             [this](const QString &address, qint64 seconds) {
                                 recoveries << qMakePair(address, seconds);
                             });
            QObject::connect(&engine, &PingEngine::finished, [this] { ++finished; });
            QObject::connect(&engine, &PingEngine::alertRaised,
                             [this](const AlertEvent &e) { alerts << e; });
        }
        QString Address() const { return QStringLiteral("http://127.0.0.1:%1/").arg(http.port()); }
        bool Ping(const QString &address) {
            const int before = finished;
            engine.SetTarget(NormaliseAddress(address));
            engine.Ping();
            QElapsedTimer clock;
            clock.start();
            while (finished == before && clock.elapsed() < Patience)
                QTest::qWait(10);
            // The socket's close and the recovery mail follow the result.
            while (engine.Busy() && clock.elapsed() < Patience)
                QTest::qWait(10);
            return finished > before && !engine.Busy();
        }
        int Count(const QString &part) const { return int(log.join(QString()).count(part)); }
    };

    // A whole monitor as the service runs it: its history in a folder of the test's, e-mail to
    // a test server, one notify URL to a test receiver; a clock of the test's when fixed.
    struct SessionRig {
        QTemporaryDir data;
        std::unique_ptr<ScopedEnv> dataHome;
        TestTcpServer http;
        TestSmtpServer smtp;
        TestHttpReceiver hook;
        TOptions options = DefaultOptions();
        std::optional<AlertMoment> clock;
        std::unique_ptr<PingSession> session;
        QStringList log;
        QStringList notices; // "down: address" / "up: address" of the watched list

        SessionRig() {
            dataHome = std::make_unique<ScopedEnv>("XDG_DATA_HOME", data.path().toUtf8());
            http.listen();
            hook.listen();
            http.setScript(TestTcpServer::Script::closeOnAccept());
            options.PingAttempts = 1;
            options.SendEmailOnError = true;
            options.ErrorEmailAddress = QStringLiteral("ops@example.test");
            options.FromAddress = QStringLiteral("v@example.test");
            options.SMTPServer = QStringLiteral("127.0.0.1");
            options.SMTPPort = smtp.port();
            options.SMTPSecurity = 3;
            options.NotifyUrls = hook.Url(QStringLiteral("http"), QStringLiteral("/hook"));
        }
        // A new run, as after a restart.
        void Start(qint64 watchIntervalMs = 0) {
            session.reset();
            session = std::make_unique<PingSession>(PingSession::Face::Service);
            if (clock)
                session->Alerts()->SetClock([this] { return *clock; });
            if (watchIntervalMs > 0)
                session->Watched()->SetIntervalMs(watchIntervalMs);
            QObject::connect(session.get(), &PingSession::logEntry,
                             [this](const QString &t) { log << t; });
            QObject::connect(session.get(), &PingSession::addressDown,
                             [this](const QString &a) { notices << "down: " + a; });
            QObject::connect(session.get(), &PingSession::addressRecovered,
                             [this](const QString &a) { notices << "up: " + a; });
            session->ApplySettings(options, EngineContext{QStringLiteral("Vennatro/1.0"),
                                                          QStringLiteral("host"),
                                                          QStringLiteral("Vennatro 1.0")});
            session->Open();
        }
        QString Address(const QString &path = QStringLiteral("/x")) const {
            return QStringLiteral("http://127.0.0.1:%1%2").arg(http.port()).arg(path);
        }
        bool Ping(const QString &address) {
            QSignalSpy done(session.get(), &PingSession::finished);
            session->SetTarget(NormaliseAddress(address));
            session->PingNow();
            return done.wait(Patience) &&
                   QTest::qWaitFor([this] { return !session->Busy(); }, Patience);
        }
        int Count(const QString &part) const { return int(log.join(QString()).count(part)); }
        // The JSON of the notify URL's request i.
        QJsonObject Hook(int i) const {
            return QJsonDocument::fromJson(hook.Requests().value(i).body).object();
        }
    };
};

void TestAlerts::policyAlertsOncePerOutage() {
    AlertPolicy policy;
    const QString a = QStringLiteral("http://a.test/");
    QVERIFY(policy.OnFailure(a, At(0)).alert);
    const AlertPolicy::FailureDecision held = policy.OnFailure(a, At(1));
    QVERIFY(!held.alert);
    QCOMPARE(held.lastAlertAt, At(0).wall);
    // Another address has a state of its own; letter case does not make another address.
    QVERIFY(policy.OnFailure(QStringLiteral("http://b.test/"), At(1)).alert);
    QVERIFY(!policy.OnFailure(QStringLiteral("HTTP://A.test/"), At(2)).alert);
    QVERIFY(!policy.OnFailure(a, At(600)).alert); // 0 minutes: never repeated
    QVERIFY(policy.IsDown(a));
}

void TestAlerts::policyRepeatsWhenDue() {
    AlertPolicy policy;
    policy.SetRepeatMinutes(30);
    const QString a = QStringLiteral("http://a.test/");
    QVERIFY(policy.OnFailure(a, At(0)).alert);
    QVERIFY(!policy.OnFailure(a, At(29, 59)).alert);
    QVERIFY(policy.OnFailure(a, At(30)).alert);
    // The next repeat counts from the repeated alert.
    const AlertPolicy::FailureDecision held = policy.OnFailure(a, At(45));
    QVERIFY(!held.alert);
    QCOMPARE(held.lastAlertAt, At(30).wall);
    QVERIFY(policy.OnFailure(a, At(60)).alert);
}

void TestAlerts::policyRecoveryNeedsAnAlertedFailure() {
    AlertPolicy policy;
    const QString a = QStringLiteral("http://a.test/");
    QVERIFY(!policy.OnSuccess(a, At(0)).recovered); // never down
    QVERIFY(policy.OnFailure(a, At(1)).alert);
    QVERIFY(!policy.OnFailure(a, At(2)).alert);
    const AlertPolicy::SuccessDecision back = policy.OnSuccess(a, At(66, 5));
    QVERIFY(back.recovered);
    QCOMPARE(back.downSeconds, qint64(65 * 60 + 5)); // from the first failure
    QVERIFY(!policy.IsDown(a));
    QVERIFY(!policy.OnSuccess(a, At(67)).recovered);
    // A new outage alerts again.
    QVERIFY(policy.OnFailure(a, At(70)).alert);
}

void TestAlerts::policySlowEpisodesAndCertificateDays() {
    AlertPolicy policy;
    const QString a = QStringLiteral("http://a.test/");
    // An episode begins with the first slow answer and ends with a quick one; a failure
    // neither begins nor ends it.
    QVERIFY(!policy.OnCompleted(a, false));
    QVERIFY(policy.OnCompleted(a, true));
    QVERIFY(!policy.OnCompleted(QStringLiteral("HTTP://A.TEST/"), true));
    policy.OnFailure(a, At(1));
    QVERIFY(!policy.OnCompleted(a, true));
    QVERIFY(policy.OnCompleted(QStringLiteral("http://b.test/"), true));
    QVERIFY(!policy.OnCompleted(a, false));
    QVERIFY(policy.OnCompleted(a, true));
    // A certificate warning once a day, each address on its own.
    QVERIFY(policy.CertificateWarningDue(a, At(0)));
    QVERIFY(!policy.CertificateWarningDue(a, At(24 * 60 - 1, 59)));
    QVERIFY(policy.CertificateWarningDue(QStringLiteral("http://b.test/"), At(5)));
    QVERIFY(policy.CertificateWarningDue(a, At(24 * 60)));
    QVERIFY(!policy.CertificateWarningDue(QStringLiteral("HTTP://a.test/"), At(24 * 60 + 1)));
}

void TestAlerts::storedStatusListThatIsNoListIsSaidOnce() {
    // The session keeps its history in the test's own folder.
    QTemporaryDir data;
    QVERIFY(data.isValid());
    ScopedEnv dataHome("XDG_DATA_HOME", data.path().toUtf8());
    PingSession session(PingSession::Face::Service);
    QStringList log;
    connect(&session, &PingSession::logEntry, this, [&log](const QString &entry) { log << entry; });
    TOptions options = DefaultOptions();
    options.HistoryDays = 0;
    options.AcceptedHTTPStatus = QStringLiteral("2xx\r\nforged");
    const EngineContext context{QStringLiteral("agent"), QStringLiteral("host"),
                                QStringLiteral("mailer")};
    session.ApplySettings(options, context);
    QVERIFY(log.isEmpty()); // said once the session is open, after its start line
    session.Open();
    const QString said = QStringLiteral("The setting \"Accepted HTTP status\" (\"2xxforged\") is "
                                        "not valid and is ignored: every answer completes a "
                                        "ping.\r\n");
    QCOMPARE(log.filter(QStringLiteral("Accepted HTTP status")), QStringList{said});
    // The same value again says nothing; another invalid one is said; a valid one is quiet.
    session.ApplySettings(options, context);
    options.AcceptedHTTPStatus = QStringLiteral("600");
    session.ApplySettings(options, context);
    options.AcceptedHTTPStatus = QStringLiteral("200-299");
    session.ApplySettings(options, context);
    QCOMPARE(log.filter(QStringLiteral("Accepted HTTP status")).size(), 2);
    QVERIFY(log.filter(QStringLiteral("Accepted HTTP status")).last().contains("(\"600\")"));
}

void TestAlerts::engineSendsOneMailPerOutageAndARecovery() {
    Rig rig;
    // Down twice (the server closes without answering), then up.
    rig.http.setScriptFor(0, TestTcpServer::Script::closeOnAccept());
    rig.http.setScriptFor(1, TestTcpServer::Script::closeOnAccept());
    rig.http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    const QString address = rig.Address();

    QVERIFY(rig.Ping(address));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);
    QVERIFY(rig.smtp.mails()[0].data.contains("Subject: Vennatro - Ping failure notification"));

    QVERIFY(rig.Ping(address));
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("Alert for [%1] already sent at ").arg(address)), 1);
    QVERIFY(rig.log.last().endsWith(QLatin1String("; not repeated.\r\n")));
    QCOMPARE(rig.failures, (QStringList{address, address}));

    QVERIFY(rig.Ping(address));
    QTRY_VERIFY2_WITH_TIMEOUT(rig.smtp.mailCount() == 2, qPrintable(rig.log.join(QString())),
                              Patience);
    const TestSmtpServer::Mail recovery = rig.smtp.mails()[1];
    QVERIFY(recovery.data.contains("Subject: Vennatro - Ping recovery notification"));
    QVERIFY(recovery.data.contains(
        QStringLiteral("Connection to [%1] restored after ").arg(address).toUtf8()));
    QCOMPARE(recovery.mailFrom, QStringLiteral("v@example.test"));
    QCOMPARE(recovery.recipients, QStringList{QStringLiteral("ops@example.test")});
    QCOMPARE(rig.recoveries.size(), 1);
    QCOMPARE(rig.recoveries[0].first, address);
    QVERIFY(DownTimeText(rig.recoveries[0].second).endsWith(QLatin1String(" s")));
    QCOMPARE(rig.Count(QStringLiteral("Notification email sent sucessfully.")), 2);

    // Up again: no further notice.
    QVERIFY(rig.Ping(address));
    QCOMPARE(rig.smtp.mailCount(), 2);
    QCOMPARE(rig.recoveries.size(), 1);
}

void TestAlerts::errorPingAddressRaisesNoAlerts() {
    Rig rig;
    TOptions o = rig.engine.Settings();
    o.PingOnError = true;
    o.ErrorPingAddress = QStringLiteral("http://127.0.0.1:%1/err").arg(TestTcpServer::closedPort());
    rig.engine.ApplySettings(o, EngineContext{});
    QStringList requested;
    connect(&rig.engine, &PingEngine::errorPingRequested, this, [&](const QString &address) {
        requested << address;
        rig.engine.SetTarget(NormaliseAddress(address));
    });
    rig.http.setScript(TestTcpServer::Script::closeOnAccept());

    QVERIFY(rig.Ping(rig.Address()));
    // The error ping runs and fails; its failure starts nothing more.
    QTRY_VERIFY_WITH_TIMEOUT(rig.finished == 2 && !rig.engine.Busy(), Patience);
    QTest::qWait(50);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("Starting ping to failure notification address")), 1);
    QCOMPARE(rig.Count(QStringLiteral("already sent")), 0);

    // A second outage ping of the main address is held back: no error ping either.
    QVERIFY(rig.Ping(rig.Address()));
    QTest::qWait(50);
    QCOMPARE(requested.size(), 1);
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("already sent")), 1);
}

void TestAlerts::cancelledPingChangesNoState() {
    Rig rig;
    rig.http.setScriptFor(0, TestTcpServer::Script::closeOnAccept());
    rig.http.setScriptFor(1, TestTcpServer::Script::neverAnswer());
    rig.http.setScriptFor(2, TestTcpServer::Script::closeOnAccept());
    const QString address = rig.Address();
    QVERIFY(rig.Ping(address));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);

    rig.engine.SetTarget(NormaliseAddress(address));
    rig.engine.Ping();
    QTRY_VERIFY_WITH_TIMEOUT(rig.http.requestComplete(1), Patience);
    rig.engine.Cancel();
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine.Busy(), Patience);
    QCOMPARE(rig.recoveries.size(), 0);

    // Still the same outage: held back, no second mail.
    QVERIFY(rig.Ping(address));
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("already sent")), 1);
}

void TestAlerts::cancelAbortsTheMailAtOnce() {
    Rig rig;
    rig.smtp.setMode(TestSmtpServer::Mode::NeverAnswer);
    rig.http.setScript(TestTcpServer::Script::closeOnAccept());
    QSignalSpy started(&rig.engine, &PingEngine::mailStarted);
    QElapsedTimer clock;
    qint64 cancelledAt = -1;
    connect(&rig.engine, &PingEngine::mailStarted, this, [&] {
        // Cancel from the event loop, while the mail is under way on its thread.
        QTimer::singleShot(200, this, [&] {
            cancelledAt = clock.elapsed();
            rig.engine.Cancel();
        });
    });
    clock.start();
    rig.engine.SetTarget(NormaliseAddress(rig.Address()));
    rig.engine.Ping();
    QTRY_VERIFY_WITH_TIMEOUT(rig.Count(QStringLiteral("Error sending notification email: ")) == 1,
                             Patience);
    QVERIFY(cancelledAt >= 0);
    QVERIFY2(clock.elapsed() - cancelledAt < 2500,
             QByteArray::number(clock.elapsed() - cancelledAt));
    QCOMPARE(rig.Count(QStringLiteral("Error sending notification email: aborted\r\n")), 1);
    QTRY_VERIFY_WITH_TIMEOUT(!rig.engine.Busy(), Patience);
    QCOMPARE(EngineProbe(rig.engine).PingOutcome(), poCancelled);
    QCOMPARE(started.size(), 1);
}

void TestAlerts::policyDecisions_data() {
    QTest::addColumn<quint32>("alertAfter");
    QTest::addColumn<quint32>("repeat");
    // "F m:ss [wall shift s]" a failure, "S m:ss [shift]" an answer, "Z m:ss" every address
    // snoozed until then, "R" resumed.
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<QStringList>("decisions");
    QTest::newRow("after 3: two failures and an answer page nobody")
        << 3u << 0u << QStringList{"F 0:00", "F 1:00", "S 2:00"}
        << QStringList{"count 1", "count 2", "-"};
    QTest::newRow("after 3: the third alerts; the outage counts from the first")
        << 3u << 0u << QStringList{"F 0:00", "F 1:00", "F 2:00", "F 3:00", "S 4:00"}
        << QStringList{"count 1", "count 2", "alert", "held", "up 240"};
    QTest::newRow("after 1: every outage alerts at once")
        << 1u << 0u << QStringList{"F 0:00", "F 0:30", "S 1:00", "F 2:00"}
        << QStringList{"alert", "held", "up 60", "alert"};
    QTest::newRow("wall clock set 2 h forward: no repeat, the outage as long as it was")
        << 1u << 60u << QStringList{"F 0:00", "F 0:10 7200", "S 0:20 7200"}
        << QStringList{"alert", "held", "up 20"};
    QTest::newRow("wall clock set 2 h back: the repeat still comes when due")
        << 1u << 60u << QStringList{"F 0:00", "F 59:59 -7200", "F 60:00 -7200"}
        << QStringList{"alert", "held", "repeat"};
    QTest::newRow("snoozed: nothing alerts, nothing recovers")
        << 1u << 0u << QStringList{"Z 60:00", "F 0:00", "F 1:00", "S 2:00"}
        << QStringList{"-", "snoozed said", "snoozed", "-"};
    QTest::newRow("snooze over during the outage: it alerts then")
        << 1u << 0u << QStringList{"Z 30:00", "F 0:00", "F 31:00", "S 32:00"}
        << QStringList{"-", "snoozed said", "alert", "up 1920"};
    QTest::newRow("alerted, then snoozed: the recovery stays quiet")
        << 1u << 0u << QStringList{"F 0:00", "Z 60:00", "F 1:00", "S 2:00"}
        << QStringList{"alert", "-", "held", "-"};
    QTest::newRow("a repeat due while snoozed waits for the end of the snooze")
        << 1u << 10u << QStringList{"F 0:00", "Z 60:00", "F 15:00", "F 16:00", "R", "F 17:00"}
        << QStringList{"alert", "-", "snoozed said", "snoozed", "-", "repeat"};
}

void TestAlerts::policyDecisions() {
    QFETCH(quint32, alertAfter);
    QFETCH(quint32, repeat);
    QFETCH(QStringList, steps);
    QFETCH(QStringList, decisions);
    AlertPolicy policy;
    policy.SetAlertAfter(alertAfter);
    policy.SetRepeatMinutes(repeat);
    SnoozeList snoozes;
    const QString a = QStringLiteral("http://a.test/");
    QStringList got;
    for (const QString &step : steps) {
        const QStringList w = step.split(QLatin1Char(' '));
        const QStringList ms = w.value(1).split(QLatin1Char(':'));
        const AlertMoment when = At(ms.value(0).toInt(), ms.value(1).toInt(), w.value(2).toInt());
        if (w[0] == QLatin1String("Z") || w[0] == QLatin1String("R")) {
            w[0] == QLatin1String("Z") ? snoozes.Set(SnoozeList::All, when.wall)
                                       : snoozes.Clear(SnoozeList::All);
            policy.SetSnoozes(snoozes);
            got << QStringLiteral("-");
        } else if (w[0] == QLatin1String("S")) {
            const AlertPolicy::SuccessDecision d = policy.OnSuccess(a, when);
            got << (d.recovered ? QStringLiteral("up %1").arg(d.downSeconds) : QStringLiteral("-"));
        } else {
            const AlertPolicy::FailureDecision d = policy.OnFailure(a, when);
            switch (d.verdict) {
            case AlertPolicy::Verdict::Counting:
                got << QStringLiteral("count %1").arg(d.failures);
                break;
            case AlertPolicy::Verdict::Alert:
                got << (d.repeat ? QStringLiteral("repeat") : QStringLiteral("alert"));
                break;
            case AlertPolicy::Verdict::Held:
                got << QStringLiteral("held");
                break;
            case AlertPolicy::Verdict::Snoozed:
                got << (d.sayHeld ? QStringLiteral("snoozed said") : QStringLiteral("snoozed"));
                break;
            }
            QCOMPARE(d.alert, d.verdict == AlertPolicy::Verdict::Alert);
        }
    }
    QCOMPARE(got, decisions);
}

void TestAlerts::alertKeyMakesOneSiteOfItsSpellings() {
    QCOMPARE(AlertKey(QStringLiteral("HTTP://Host:80/A")), QStringLiteral("http://host/a"));
    QCOMPARE(AlertKey(QStringLiteral("https://h:443/")), QStringLiteral("https://h/"));
    QCOMPARE(AlertKey(QStringLiteral("http://ann:s3cret@h/")), QStringLiteral("http://ann@h/"));
    QCOMPARE(AlertKey(QStringLiteral("http://h:8080/")), QStringLiteral("http://h:8080/"));
    QCOMPARE(AlertKey(QStringLiteral("https://h:80/")), QStringLiteral("https://h:80/"));
    QCOMPARE(AlertKey(QStringLiteral("http://[::1]:80/")), QStringLiteral("http://[::1]/"));

    // The automatic ping (one engine) and a watched row (another) on one site: one alert, and
    // the failure notices of the engine that did not announce it stay quiet.
    AlertPolicy policy;
    const int main = 0;
    const int row = 0;
    QVERIFY(!policy.Quiet(QStringLiteral("http://host/"), &main));
    QVERIFY(policy.OnFailure(QStringLiteral("HTTP://Host:80/"), At(0), &row).alert);
    QCOMPARE(policy.OnFailure(QStringLiteral("http://host/"), At(1), &main).verdict,
             AlertPolicy::Verdict::Held);
    QVERIFY(policy.Quiet(QStringLiteral("http://host/"), &main));
    QVERIFY(!policy.Quiet(QStringLiteral("http://host/"), &row));
    QVERIFY(policy.OnSuccess(QStringLiteral("http://HOST/"), At(2)).recovered);
    QVERIFY(!policy.OnSuccess(QStringLiteral("http://host:80/"), At(2)).recovered);

    // Counting towards "Alert after" is quiet too; so is a snoozed address.
    policy.SetAlertAfter(2);
    QCOMPARE(policy.OnFailure(QStringLiteral("http://host/"), At(3), &main).verdict,
             AlertPolicy::Verdict::Counting);
    QVERIFY(policy.Quiet(QStringLiteral("http://host/"), &main));
    SnoozeList snoozes;
    snoozes.Set(QStringLiteral("http://other/"), QDateTime::currentDateTimeUtc().addSecs(60));
    policy.SetSnoozes(snoozes);
    QVERIFY(policy.Quiet(QStringLiteral("HTTP://OTHER:80/"), &main));
    QVERIFY(policy.SnoozedUntil(QStringLiteral("http://other/")).isValid());
    QVERIFY(!policy.SnoozedUntil(QStringLiteral("http://host/")).isValid());
}

void TestAlerts::policyRestoresWhatARunLeft() {
    QList<AlertRecord> kept; // as the history keeps them
    const auto keep = [&kept](const AlertRecord &r) {
        kept.removeIf([&r](const AlertRecord &k) { return k.key == r.key; });
        if (!r.gone)
            kept << r;
    };
    const QString a = QStringLiteral("http://a.test/");
    const QString b = QStringLiteral("http://b.test/");
    AlertMoment now = At(0);
    {
        AlertPolicy first;
        first.SetClock([&now] { return now; });
        connect(&first, &AlertPolicy::stateChanged, this, keep);
        QVERIFY(first.OnFailure(a, now).alert);
        SnoozeList snoozes;
        snoozes.Set(b, At(60).wall);
        first.SetSnoozes(snoozes);
        QCOMPARE(first.OnFailure(b, now).verdict, AlertPolicy::Verdict::Snoozed);
        // Still down 5 minutes on: nothing new to keep; 11 minutes on, its last failure.
        const qsizetype before = kept.size();
        QSignalSpy changes(&first, &AlertPolicy::stateChanged);
        first.OnFailure(a, At(5));
        QCOMPARE(changes.size(), 0);
        first.OnFailure(a, At(11));
        QCOMPARE(changes.size(), 1);
        QCOMPARE(kept.size(), before);
    }
    std::sort(kept.begin(), kept.end(),
              [](const AlertRecord &x, const AlertRecord &y) { return x.key < y.key; });
    const qint64 t0 = T0.toMSecsSinceEpoch();
    QCOMPARE(kept.size(), 2);
    QCOMPARE(kept[0], (AlertRecord{AlertKey(a), t0, t0, t0 + 11 * 60000, false}));
    QCOMPARE(kept[1], (AlertRecord{AlertKey(b), t0, 0, t0, false}));
    // Not seen failing for two days: not trusted.
    kept << AlertRecord{QStringLiteral("http://c.test/"), t0 - 3 * 86400000LL, t0 - 3 * 86400000LL,
                        t0 - 2 * 86400000LL, false};

    // A new process: its monotonic clock starts anew, the wall clock went on 20 minutes.
    now = AlertMoment{5000, T0.addSecs(20 * 60)};
    AlertPolicy second;
    second.SetClock([&now] { return now; });
    QSignalSpy dropped(&second, &AlertPolicy::stateChanged);
    second.Restore(kept);
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(dropped[0][0].value<AlertRecord>().key, QStringLiteral("http://c.test/"));
    QVERIFY(dropped[0][0].value<AlertRecord>().gone);
    const AlertPolicy::FailureDecision held = second.OnFailure(a, now);
    QCOMPARE(held.verdict, AlertPolicy::Verdict::Held);
    QCOMPARE(held.lastAlertAt, T0);
    now = AlertMoment{65000, T0.addSecs(21 * 60)};
    const AlertPolicy::SuccessDecision back = second.OnSuccess(a, now);
    QVERIFY(back.recovered);
    QCOMPARE(back.downSeconds, 21 * 60);
    // b was down but never alerted (snoozed): unsnoozed now, it alerts; c starts anew.
    const AlertPolicy::FailureDecision bDown = second.OnFailure(b, now);
    QVERIFY(bDown.alert && !bDown.repeat);
    QCOMPARE(bDown.downSeconds, 21 * 60);
    QVERIFY(second.OnFailure(QStringLiteral("http://c.test/"), now).alert);
}

void TestAlerts::snoozeListReadsAndStores() {
    const QString stored = QStringLiteral("*\t2026-12-08T09:00:00Z\r\n"
                                          "http://A.test/\t2026-12-08T12:00:00+01:00\n"
                                          "garbage\r"
                                          "http://b.test/\t2026-12-08T07:59:59Z\r\n"
                                          "http://c.test/\tnot a time\r\n"
                                          "\r\n");
    QString problem;
    SnoozeList list = SnoozeList::Parse(stored, T0, &problem);
    QCOMPARE(problem, QStringLiteral("Snoozed until: 3 line(s) ignored (2 unreadable, 1 over or "
                                     "too many), the first: \"garbage\""));
    QCOMPARE(list.Stored(), QStringLiteral("*\t2026-12-08T09:00:00Z\r\n"
                                           "http://A.test/\t2026-12-08T11:00:00Z\r\n"));
    const QDateTime nine = T0.addSecs(3600);
    const QDateTime eleven = T0.addSecs(3 * 3600);
    // The later of its own and every address's; the key makes one site of its spellings.
    QCOMPARE(list.Until(QStringLiteral("HTTP://a.test:80/"), T0), eleven);
    QCOMPARE(list.Until(QStringLiteral("http://other/"), T0), nine);
    QVERIFY(!list.OwnUntil(QStringLiteral("http://other/"), T0).isValid());
    QCOMPARE(list.NextEnd(T0), nine);
    QVERIFY(list.DropEnded(nine));
    QVERIFY(!list.DropEnded(nine));
    QCOMPARE(list.Entries().size(), 1);
    QVERIFY(!list.Until(QStringLiteral("http://other/"), nine).isValid());
    list.Set(QStringLiteral("http://a.test/"), T0.addSecs(60)); // replaces, never adds
    QCOMPARE(list.Entries().size(), 1);
    list.Clear(SnoozeList::All);
    QVERIFY(list.IsEmpty());
    QVERIFY(SnoozeList::Parse(QString(), T0, &problem).IsEmpty());
    QVERIFY(problem.isEmpty());

    QCOMPARE(SnoozeList::EndOf(SnoozeList::Choice::OneHour, T0), nine);
    QCOMPARE(SnoozeList::EndOf(SnoozeList::Choice::FourHours, T0), T0.addSecs(4 * 3600));
    const QDateTime lateEvening(QDate(2026, 12, 8), QTime(23, 30), Qt::LocalTime);
    QCOMPARE(SnoozeList::EndOf(SnoozeList::Choice::TomorrowMorning, lateEvening),
             QDateTime(QDate(2026, 12, 9), QTime(8, 0), Qt::LocalTime).toUTC());

    // Ten thousand damaged lines: one problem, at once.
    QString flood;
    for (int i = 0; i < 10000; ++i)
        flood += QStringLiteral("x%1\t%\r\n").arg(i);
    QElapsedTimer clock;
    clock.start();
    QVERIFY(SnoozeList::Parse(flood, T0, &problem).IsEmpty());
    QVERIFY(problem.startsWith(QLatin1String("Snoozed until: 10000 line(s) ignored")));
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
}

void TestAlerts::alertTextTemplates_data() {
    QTest::addColumn<bool>("up");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");
    const QString a = QStringLiteral("http://ann@h.test/x");
    QTest::newRow("empty: the program's own text")
        << false << QString() << "Connection to [" + a + "] failed.\nError: Connection refused";
    QTest::newRow("empty, up") << true << QString()
                               << "Connection to [" + a + "] restored after 1 h 05 min.";
    QTest::newRow("placeholders") << false << "%address% is %event%: %result%"
                                  << a + " is down: failed: Connection refused (10061)";
    QTest::newRow("times of a failure") << false << "down for %downtime%, ping [%duration%]"
                                        << "down for 2 min, ping []";
    QTest::newRow("times of a recovery")
        << true << "%event% after %downtime%, ping %duration%, %result%"
        << "up after 1 h 05 min, ping 0.042 s, completed in 0.042 s";
    QTest::newRow("% alone and unknown names stay") << false << "100% sure %nope% 50%"
                                                    << "100% sure %nope% 50%";
    QTest::newRow("% around a placeholder") << false << "%%address%%"
                                            << "%" + a + "%";
    QTest::newRow("a lone %") << false << "%"
                              << "%";
    QTest::newRow("time") << false << "at %time%"
                          << "at " + TimeStamp(T0.toLocalTime());
    QTest::newRow("a megabyte") << false << QString(1 << 20, QLatin1Char('x')) + "%address%"
                                << QString(MaxAlertTextChars, QLatin1Char('x'));
    QTest::newRow("a megabyte of %") << false << QString(1 << 20, QLatin1Char('%'))
                                     << QString(MaxAlertTextChars, QLatin1Char('%'));
}

void TestAlerts::alertTextTemplates() {
    QFETCH(bool, up);
    QFETCH(QString, text);
    QFETCH(QString, expected);
    const QString address = QStringLiteral("http://ann:pw@h.test/x");
    const AlertEvent event =
        up ? UpAlert(address, 0.0421, 200, 3900, T0)
           : DownAlert(address, QStringLiteral("Connection refused"), 10061, 125, false, T0);
    QElapsedTimer clock;
    clock.start();
    QCOMPARE(AlertText(text, event), expected);
    QVERIFY2(clock.elapsed() < 2000, QByteArray::number(clock.elapsed()));
}

void TestAlerts::maskedUrlsKeepNoSecret_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("masked");
    QTest::newRow("ntfy with a log-on") << "ntfys://ann:s3cret@ntfy.example.org/alerts"
                                        << "ntfys://ntfy.example.org/***";
    QTest::newRow("telegram: the host is the token") << "tgram://123456789:AAH-s3cret/987654"
                                                     << "tgram://***";
    QTest::newRow("slack: tokens only") << "slack://T1JJ3T3L2/A1BRTD4JD/s3cretIiajkdnlazkcOX"
                                        << "slack://***";
    QTest::newRow("gotify") << "gotify://gotify.example.org/AbC-s3cret"
                            << "gotify://gotify.example.org/***";
    QTest::newRow("webhook") << "https://hooks.example.org/services/T0/B0/s3cret?x=1"
                             << "https://hooks.example.org/***";
    QTest::newRow("query alone") << "https://hooks.example.org?token=s3cret"
                                 << "https://hooks.example.org/***";
    QTest::newRow("address and port") << "http://127.0.0.1:8080/"
                                      << "http://127.0.0.1:8080";
    QTest::newRow("json on localhost") << "json://localhost:9000/s3cret"
                                       << "json://localhost:9000/***";
    QTest::newRow("matrix on ::1") << "matrix://bot:s3cret@[::1]:8448/#room"
                                   << "matrix://[::1]:8448/***";
    QTest::newRow("no URL") << "s3cret"
                            << "***";
}

void TestAlerts::maskedUrlsKeepNoSecret() {
    QFETCH(QString, url);
    QFETCH(QString, masked);
    QCOMPARE(MaskedUrl(url), masked);
    QVERIFY(!MaskedUrl(url).contains(QLatin1String("s3cret")));
}

void TestAlerts::channelsPostTheProgramsJson() {
    TestHttpReceiver hook;
    QVERIFY(hook.listen());
    AlertChannels channels;
    QStringList log;
    connect(&channels, &AlertChannels::logText, this, [&log](const QString &t) { log << t; });
    QSignalSpy delivered(&channels, &AlertChannels::delivered);
    channels.SetUserAgent(QStringLiteral("Vennatro/1.0 (test)"));
    channels.SetUrls(hook.Url(QStringLiteral("http"), QStringLiteral("/hook?token=s3cret")) +
                     QStringLiteral("\r\n"));
    channels.SetTemplate(QStringLiteral("%event%: %address% (%result%) after %downtime%"));
    const QString address = QStringLiteral("http://ann:pw@127.0.0.1:9/x");
    channels.Send(DownAlert(address, QStringLiteral("Connection refused"), 10061, 65, false, T0));
    channels.Send(UpAlert(address, 0.0421, 204, 3900, T0.addSecs(3900)));
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, Patience);
    QCOMPARE(hook.Requests().size(), 2);
    QJsonObject down;
    QJsonObject up;
    for (const TestHttpReceiver::Request &r : hook.Requests()) {
        QCOMPARE(r.method, QByteArray("POST"));
        QCOMPARE(r.path, QByteArray("/hook?token=s3cret"));
        QCOMPARE(r.headers.value("content-type"), QByteArray("application/json"));
        QCOMPARE(r.headers.value("user-agent"), QByteArray("Vennatro/1.0 (test)"));
        const QJsonObject o = QJsonDocument::fromJson(r.body).object();
        (o.value(QStringLiteral("event")).toString() == QLatin1String("down") ? down : up) = o;
    }
    const QString shown = QStringLiteral("http://ann@127.0.0.1:9/x"); // never the password
    QCOMPARE(down,
             (QJsonObject{
                 {"address", shown},
                 {"event", "down"},
                 {"time", "2026-12-08T08:00:00.000Z"},
                 {"result", "failed: Connection refused (10061)"},
                 {"duration_seconds", QJsonValue()},
                 {"code", 10061},
                 {"text", "down: " + shown + " (failed: Connection refused (10061)) after 1 min"},
                 {"downtime_seconds", 65},
             }));
    QCOMPARE(up, (QJsonObject{
                     {"address", shown},
                     {"event", "up"},
                     {"time", "2026-12-08T09:05:00.000Z"},
                     {"result", "completed in 0.042 s"},
                     {"duration_seconds", 0.0421},
                     {"code", 204},
                     {"text", "up: " + shown + " (completed in 0.042 s) after 1 h 05 min"},
                     {"downtime_seconds", 3900},
                 }));
    for (const QList<QVariant> &d : delivered)
        QVERIFY(d.at(1).toBool());
    QCOMPARE(log, QStringList());
}

void TestAlerts::channelsHandOtherSchemesToApprise() {
    if (QStandardPaths::findExecutable(QStringLiteral("apprise")).isEmpty())
        QSKIP("Debian's apprise is not installed (scripts/test installs it)");
    TestHttpReceiver ntfy; // a stand-in of an ntfy server
    TestHttpReceiver json;
    QVERIFY(ntfy.listen() && json.listen());
    AlertChannels channels;
    QSignalSpy delivered(&channels, &AlertChannels::delivered);
    channels.SetUrls(ntfy.Url(QStringLiteral("ntfy"), QStringLiteral("/alerts")) +
                     QStringLiteral("\n") + json.Url(QStringLiteral("json")));
    const AlertEvent event = DownAlert(QStringLiteral("http://127.0.0.1:9/é"),
                                       QStringLiteral("Connection refused"), 10061, 0, false, T0);
    channels.Send(event);
    QTRY_COMPARE_WITH_TIMEOUT(delivered.size(), 2, Patience);
    for (const QList<QVariant> &d : delivered)
        QVERIFY2(d.at(1).toBool(), qPrintable(d.at(2).toString()));
    const QString text = QStringLiteral("Connection to [http://127.0.0.1:9/é] failed.\n"
                                        "Error: Connection refused");
    QCOMPARE(ntfy.Requests().size(), 1);
    QCOMPARE(ntfy.Requests()[0].method, QByteArray("POST"));
    QCOMPARE(ntfy.Requests()[0].path, QByteArray("/"));
    const QJsonObject n = QJsonDocument::fromJson(ntfy.Requests()[0].body).object();
    QCOMPARE(n.value(QStringLiteral("topic")).toString(), QStringLiteral("alerts"));
    QCOMPARE(n.value(QStringLiteral("title")).toString(),
             QStringLiteral("Vennatro - Ping failure notification"));
    QCOMPARE(n.value(QStringLiteral("message")).toString(), text);
    QCOMPARE(json.Requests().size(), 1);
    QCOMPARE(json.Requests()[0].method, QByteArray("POST"));
    const QJsonObject j = QJsonDocument::fromJson(json.Requests()[0].body).object();
    QCOMPARE(j.value(QStringLiteral("title")).toString(),
             QStringLiteral("Vennatro - Ping failure notification"));
    QCOMPARE(j.value(QStringLiteral("message")).toString(), text);
    QCOMPARE(j.value(QStringLiteral("type")).toString(), QStringLiteral("failure"));

    // A body that looks like an option is still the body: arguments, never a shell.
    channels.SetUrls(json.Url(QStringLiteral("json")));
    channels.SetTemplate(QStringLiteral("--title=x; %event% $(id) `id`"));
    channels.Send(event);
    QTRY_COMPARE_WITH_TIMEOUT(json.Requests().size(), 2, Patience);
    const QJsonObject k = QJsonDocument::fromJson(json.Requests()[1].body).object();
    QCOMPARE(k.value(QStringLiteral("message")).toString(),
             QStringLiteral("--title=x; down $(id) `id`"));
    QCOMPARE(k.value(QStringLiteral("title")).toString(),
             QStringLiteral("Vennatro - Ping failure notification"));
}

void TestAlerts::channelsSayEachFailureOnce() {
    QTemporaryDir nothing; // a PATH without apprise
    QVERIFY(nothing.isValid());
    const ScopedEnv path("PATH", nothing.path().toUtf8());
    TestHttpReceiver hang;
    TestHttpReceiver broken;
    TestHttpReceiver good;
    QVERIFY(hang.listen() && broken.listen() && good.listen());
    hang.SetStatus(0);
    broken.SetStatus(500);
    AlertChannels channels;
    channels.SetTimeoutMs(300);
    QStringList log;
    connect(&channels, &AlertChannels::logText, this, [&log](const QString &t) { log << t; });
    QSignalSpy idle(&channels, &AlertChannels::idle);
    channels.SetUrls(QStringList{hang.Url(QStringLiteral("http"), QStringLiteral("/h?key=s3cret")),
                                 broken.Url(QStringLiteral("http"), QStringLiteral("/b/s3cret")),
                                 QStringLiteral("ntfy://127.0.0.1:1/s3cret-topic"),
                                 good.Url(QStringLiteral("http"), QStringLiteral("/g"))}
                         .join(QStringLiteral("\r\n")));
    const AlertEvent event = DownAlert(QStringLiteral("http://a.test/"),
                                       QStringLiteral("Connection refused"), 10061, 0, false, T0);
    for (int round = 0; round < 2; ++round) {
        channels.Send(event);
        QVERIFY(idle.wait(Patience));
    }
    const QString hangUrl = QStringLiteral("http://127.0.0.1:%1/***").arg(hang.port());
    const QString brokenUrl = QStringLiteral("http://127.0.0.1:%1/***").arg(broken.port());
    QStringList expected{
        QStringLiteral("Notify URLs other than http:// and https:// need Apprise: install the "
                       "Debian package \"apprise\".\r\n"),
        QStringLiteral("Cannot notify %1: no answer within 0.3 s.\r\n").arg(hangUrl),
        QStringLiteral("Cannot notify %1: HTTP status 500.\r\n").arg(brokenUrl)};
    log.sort();
    expected.sort();
    QCOMPARE(log, expected);
    QCOMPARE(good.Requests().size(), 2);
    QCOMPARE(broken.Requests().size(), 2);
    QCOMPARE(hang.Requests().size(), 2);

    // A URL that works again says so once; one still failing says nothing more.
    broken.SetStatus(200);
    log.clear();
    channels.Send(event);
    QVERIFY(idle.wait(Patience));
    QCOMPARE(log, QStringList{QStringLiteral("Notifying %1 works again.\r\n").arg(brokenUrl)});
    QVERIFY(!expected.join(QString()).contains(QLatin1String("s3cret")));
}

void TestAlerts::channelsRunAtMostFourAtOnce() {
    TestHttpReceiver hang;
    QVERIFY(hang.listen());
    hang.SetStatus(0);
    AlertChannels channels;
    channels.SetTimeoutMs(1500);
    QStringList urls;
    for (int i = 1; i <= 6; ++i)
        urls << hang.Url(QStringLiteral("http"), QStringLiteral("/%1").arg(i));
    channels.SetUrls(urls.join(QLatin1Char('\n')));
    QSignalSpy idle(&channels, &AlertChannels::idle);
    channels.Send(TestAlert(QStringLiteral("host"), T0));
    QTRY_COMPARE_WITH_TIMEOUT(hang.Requests().size(), 4, Patience);
    QCOMPARE(channels.Pending(), 6);
    // The other two wait for a place, not for each other's answers.
    QVERIFY(!HappensWithin(500, [&hang] { return hang.Requests().size() > 4; }));
    QVERIFY(idle.wait(Patience));
    QCOMPARE(hang.Requests().size(), 6);
    QCOMPARE(channels.Pending(), 0);
}

void TestAlerts::channelsTakeBadLists() {
    AlertChannels channels;
    QStringList log;
    connect(&channels, &AlertChannels::logText, this, [&log](const QString &t) { log << t; });
    QString stored;
    for (int i = 0; i < 10000; ++i)
        stored += QStringLiteral("garbage line %1\r\n").arg(i);
    // A CR in the middle ends a line; control characters go; duplicates count once.
    stored += QStringLiteral("http://a.test/\rhttp://b.test/\x01x\nhttp://a.test/\n");
    for (int i = 0; i < 25; ++i)
        stored += QStringLiteral("json://127.0.0.1:1/%1\r\n").arg(i);
    QElapsedTimer clock;
    clock.start();
    channels.SetUrls(stored);
    QVERIFY2(clock.elapsed() < 5000, QByteArray::number(clock.elapsed()));
    QCOMPARE(channels.Urls().size(), AlertChannels::MaxUrls);
    QCOMPARE(channels.Urls().mid(0, 3),
             (QStringList{"http://a.test/", "http://b.test/x", "json://127.0.0.1:1/0"}));
    QCOMPARE(log, (QStringList{"Notify URLs: 10000 line(s) skipped, not URLs (the first: line "
                               "1).\r\n",
                               "Notify URLs: 7 more skipped; at most 20 are used.\r\n"}));
    channels.SetUrls(stored); // said once for a value
    QCOMPARE(log.size(), 2);
}

void TestAlerts::engineAlertsAfterThreeFailuresInARow() {
    Rig rig(0, 3);
    for (int i : {0, 1, 3, 4, 5})
        rig.http.setScriptFor(i, TestTcpServer::Script::closeOnAccept());
    rig.http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    const QString address = rig.Address();

    // Fails twice, then answers: nobody is paged, nothing recovers.
    QVERIFY(rig.Ping(address));
    QVERIFY(rig.policy.Quiet(address, &rig.engine)); // not even a failure balloon
    QVERIFY(rig.Ping(address));
    QVERIFY(rig.Ping(address));
    QCOMPARE(rig.smtp.mailCount(), 0);
    QCOMPARE(rig.alerts.size(), 0);
    QCOMPARE(rig.recoveries.size(), 0);
    const QString waits =
        QStringLiteral("Alert for [%1] waits: %2 of 3 failed pings in a row.\r\n");
    QCOMPARE(rig.Count(waits.arg(address).arg(1)), 1);
    QCOMPARE(rig.Count(waits.arg(address).arg(2)), 1);

    // Three in a row: the third alerts, the recovery follows the first answer.
    for (int i = 0; i < 3; ++i)
        QVERIFY(rig.Ping(address));
    QCOMPARE(rig.Count(QStringLiteral(" waits: ")), 4);
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);
    QCOMPARE(rig.alerts.size(), 1);
    QCOMPARE(rig.alerts[0].event, QStringLiteral("down"));
    QVERIFY(!rig.policy.Quiet(address, &rig.engine));
    QVERIFY(rig.Ping(address));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 2, Patience);
    QCOMPARE(rig.alerts.size(), 2);
    QCOMPARE(rig.alerts[1].event, QStringLiteral("up"));
    QCOMPARE(rig.alerts[1].code, 200);
    QCOMPARE(rig.recoveries.size(), 1);
}

void TestAlerts::wallClockJumpNeitherRepeatsNorLengthens() {
    Rig rig(60);
    AlertMoment now = At(0);
    rig.policy.SetClock([&now] { return now; });
    rig.http.setScriptFor(0, TestTcpServer::Script::closeOnAccept());
    rig.http.setScriptFor(1, TestTcpServer::Script::closeOnAccept());
    rig.http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    QVERIFY(rig.Ping(rig.Address()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);

    // Ten seconds on, the wall clock set two hours forward: no second e-mail.
    now = At(0, 10, 7200);
    QVERIFY(rig.Ping(rig.Address()));
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("Alert for [%1] already sent at %2; not repeated.")
                           .arg(rig.Address(), TimeStamp(T0.toLocalTime()))),
             1);
    // Twenty seconds on: restored after 20 s, not after 2 h.
    now = At(0, 20, 7200);
    QVERIFY(rig.Ping(rig.Address()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 2, Patience);
    QVERIFY2(rig.smtp.mails()[1].data.contains(" restored after 20 s."),
             rig.smtp.mails()[1].data.constData());
    QCOMPARE(rig.recoveries.value(0).second, 20);
    QCOMPARE(rig.alerts.value(1).downSeconds, 20);
}

void TestAlerts::restartDuringAnOutageAlertsOnce() {
    SessionRig rig;
    rig.clock = At(0);
    rig.Start();
    QVERIFY(rig.Ping(rig.Address()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(rig.hook.Requests().size(), 1, Patience);

    // Another process five minutes later: its monotonic clock begins anew.
    rig.clock = AlertMoment{1000, T0.addSecs(300)};
    rig.Start();
    QVERIFY(rig.Ping(rig.Address()));
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.Count(QStringLiteral("Alert for [%1] already sent at %2; not repeated.")
                           .arg(rig.Address(), TimeStamp(T0.toLocalTime()))),
             1);

    rig.http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    QVERIFY(rig.Ping(rig.Address()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 2, Patience);
    QVERIFY2(
        rig.smtp.mails()[1].data.contains(
            QStringLiteral("Connection to [%1] restored after 5 min.").arg(rig.Address()).toUtf8()),
        rig.smtp.mails()[1].data.constData());
    // The notify URL heard of the outage once and of its end once.
    QTRY_COMPARE_WITH_TIMEOUT(rig.hook.Requests().size(), 2, Patience);
    QCOMPARE(rig.Hook(0).value(QStringLiteral("event")).toString(), QStringLiteral("down"));
    QCOMPARE(rig.Hook(1).value(QStringLiteral("event")).toString(), QStringLiteral("up"));
    QCOMPARE(rig.Hook(1).value(QStringLiteral("downtime_seconds")).toInt(), 300);
    // Nothing is left to remember.
    QTRY_VERIFY_WITH_TIMEOUT(rig.session->History()->AlertRecords().isEmpty(), Patience);
}

void TestAlerts::autoPingAndWatchedRowShareOneAlert() {
    SessionRig rig;
    // The same site as the automatic ping's, spelt otherwise.
    const QString watched = QStringLiteral("HTTP://127.0.0.1:%1/x").arg(rig.http.port());
    rig.options.WatchedAddresses = watched + QStringLiteral("\r\n");
    rig.Start(300);
    QVERIFY(rig.Ping(rig.Address()));
    const auto errors = [&rig] { return rig.Count(QStringLiteral("] Error connecting to [")); };
    QTRY_VERIFY_WITH_TIMEOUT(errors() >= 4, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(rig.hook.Requests().size(), 1, Patience);
    QVERIFY(rig.Ping(rig.Address()));
    QCOMPARE(rig.smtp.mailCount(), 1);
    QCOMPARE(rig.hook.Requests().size(), 1);
    // One notification: the watched row's notice, or the automatic ping's balloon.
    const bool mainShown = !rig.session->Alerts()->Quiet(rig.Address(), rig.session->Engine());
    QCOMPARE(rig.notices.count("down: " + watched) + (mainShown ? 1 : 0), 1);

    rig.http.setScript(TestTcpServer::Script::answer({"HTTP/1.0 200 OK\r\n\r\n"}));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 2, Patience);
    QVERIFY(rig.Ping(rig.Address()));
    const auto completions = [&rig] { return rig.Count(QStringLiteral(" completed in ")); };
    QTRY_VERIFY_WITH_TIMEOUT(completions() >= 3, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(rig.hook.Requests().size(), 2, Patience);
    QCOMPARE(rig.smtp.mailCount(), 2);
    QCOMPARE(rig.notices.filter(QStringLiteral("up: ")).size(), 1);
}

void TestAlerts::snoozeOutlivesARestartAndEndsByItself() {
    SessionRig rig;
    rig.Start();
    QSignalSpy changed(rig.session.get(), &PingSession::snoozeChanged);
    rig.session->Snooze(SnoozeList::All, QDateTime::currentDateTimeUtc().addSecs(3600));
    QCOMPARE(changed.size(), 1);
    const QString stored = rig.session->Settings().SnoozedUntil;
    QVERIFY2(stored.startsWith(QLatin1String("*\t")), qPrintable(stored));
    QCOMPARE(rig.Count(QStringLiteral("All alerts snoozed until ")), 1);

    // A restart with the stored value, and two lines it cannot use.
    rig.options.SnoozedUntil =
        stored + QStringLiteral("garbage\r\nhttp://b.test/\t2000-01-01T00:00:00Z\r\n");
    rig.Start();
    QCOMPARE(rig.Count(QStringLiteral("Snoozed until: 2 line(s) ignored (1 unreadable, 1 over or "
                                      "too many), the first: \"garbage\"\r\n")),
             1);
    QVERIFY(rig.session->SnoozedUntil(QStringLiteral("http://any.test/")).isValid());
    QVERIFY(rig.Ping(rig.Address()));
    QVERIFY(rig.Ping(rig.Address()));
    QCOMPARE(rig.Count(QStringLiteral("Alerts for [%1] snoozed until ").arg(rig.Address())), 1);
    QCOMPARE(rig.smtp.mailCount(), 0);

    // It ends by itself, and the outage alerts then.
    QSignalSpy ended(rig.session.get(), &PingSession::snoozeChanged);
    rig.session->Snooze(SnoozeList::All, QDateTime::currentDateTimeUtc().addSecs(1));
    QCOMPARE(ended.size(), 1);
    QVERIFY(ended.wait(Patience));
    QCOMPARE(rig.session->Settings().SnoozedUntil, QString());
    QVERIFY(!rig.session->SnoozedUntil(SnoozeList::All).isValid());
    QVERIFY(rig.Ping(rig.Address()));
    QTRY_COMPARE_WITH_TIMEOUT(rig.smtp.mailCount(), 1, Patience);
    QTRY_COMPARE_WITH_TIMEOUT(rig.hook.Requests().size(), 1, Patience);
    QCOMPARE(rig.hook.Requests().size() + rig.smtp.mailCount(), 2);
}

QTEST_GUILESS_MAIN(TestAlerts)
#include "test_alerts.moc"
