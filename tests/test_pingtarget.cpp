#include "engine/PingTarget.h"

#include <QRegularExpression>
#include <QTest>

class TestPingTarget : public QObject {
    Q_OBJECT
private slots:
    void normalise_data();
    void normalise();
    void rejectsOtherSchemes_data();
    void rejectsOtherSchemes();
    void trimsEveryControlCharacter();
    void recentListMovesEntryInAnyCase();
    void recentListKeepsOrderOfOthers();
    void recentListStoredForm();
    void userAgent();
    void headRequestBytes();
    void versionCut();
    void bannerAndTimeStamp();
    void ports_data();
    void ports();
    void badPorts_data();
    void badPorts();
    void userPartNeverReadAsPort_data();
    void userPartNeverReadAsPort();
    void addressWithoutPassword_data();
    void addressWithoutPassword();
    void bracketLiterals_data();
    void bracketLiterals();
    void controlCharactersRemovedEverywhere_data();
    void controlCharactersRemovedEverywhere();
    void headRequestCarriesNoInjectedLine();
    void headRequestDropsControlCharacters();
    void answerText_data();
    void answerText();
    void answerTextShowsEveryControlCharacter();
    void httpStatusCode_data();
    void httpStatusCode();
    void statusLineEnd_data();
    void statusLineEnd();
    void headerBlockEnd_data();
    void headerBlockEnd();
    void headerBlockEndSplitAnswer_data();
    void headerBlockEndSplitAnswer();
    void downTimeText_data();
    void downTimeText();
};

void TestPingTarget::normalise_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("path");
    QTest::newRow("https with path") << "https://H/P"
                                     << "https://H/P" << true << "H"
                                     << "/P";
    QTest::newRow("HTTPS bare host") << "HTTPS://H"
                                     << "HTTPS://H/" << true << "H"
                                     << "/";
    QTest::newRow("http with path") << "http://H/P"
                                    << "http://H/P" << false << "H"
                                    << "/P";
    QTest::newRow("no scheme, path") << "H/P"
                                     << "http://H/P" << false << "H"
                                     << "/P";
    QTest::newRow("no scheme, host") << "H"
                                     << "http://H/" << false << "H"
                                     << "/";
    QTest::newRow("capitals kept") << "HTTP://Example.ORG/Index.HTML"
                                   << "HTTP://Example.ORG/Index.HTML" << false << "Example.ORG"
                                   << "/Index.HTML";
    QTest::newRow("blanks around bare host")
        << "  \t www.example.org \r\n"
        << "http://www.example.org/" << false << "www.example.org"
        << "/";
    QTest::newRow("https alone") << "https://"
                                 << "https:///" << true << ""
                                 << "/";
    QTest::newRow("empty host") << "http:///"
                                << "http:///" << false << ""
                                << "/";
    QTest::newRow("user part and port leave the host")
        << "http://ann@host:8080/x?q=1"
        << "http://ann@host:8080/x?q=1" << false << "host"
        << "/x?q=1";
    QTest::newRow("path with slashes") << "https://h/a/b/"
                                       << "https://h/a/b/" << true << "h"
                                       << "/a/b/";
}

void TestPingTarget::normalise() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.accepted);
    QTEST(a.boxText, "box");
    QTEST(a.https, "https");
    QTEST(a.host, "host");
    QTEST(a.path, "path");
}

void TestPingTarget::rejectsOtherSchemes_data() {
    QTest::addColumn<QString>("input");
    QTest::newRow("ftp") << "ftp://files.example.org/";
    QTest::newRow("FILE") << "FILE:///etc/passwd";
    QTest::newRow("query carries an address") << "example.org/?next=http://other.example/";
    QTest::newRow("only separator") << "://";
    QTest::newRow("blanks then gopher") << "   gopher://x";
}

void TestPingTarget::rejectsOtherSchemes() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(!a.accepted);
    QCOMPARE(a.boxText, TrimControl(input)); // the box keeps the trimmed text
    QVERIFY(a.host.isEmpty());
}

void TestPingTarget::trimsEveryControlCharacter() {
    QString text;
    for (char16_t c = 0; c <= 32; ++c)
        text += QChar(c);
    QCOMPARE(TrimControl(text + QStringLiteral("a b") + text), QStringLiteral("a b"));
    QCOMPARE(TrimControl(text), QString());
    // Code 127 and beyond are kept.
    QCOMPARE(TrimControl(QStringLiteral("\x7f"
                                        "x")),
             QStringLiteral("\x7f"
                            "x"));
    // Any text at all normalises or is rejected; nothing else can happen.
    QString junk;
    for (int i = 0; i < 5000; ++i)
        junk += QChar(char16_t((i * 7919) % 0xD7FF + 1));
    const NormalisedAddress a = NormaliseAddress(junk);
    QVERIFY(a.accepted || a.host.isEmpty());
}

void TestPingTarget::recentListMovesEntryInAnyCase() {
    QStringList items{QStringLiteral("http://b/"), QStringLiteral("http://host/"),
                      QStringLiteral("http://c/")};
    UpdateRecentList(items, QStringLiteral("HTTP://Host/"));
    QCOMPARE(items, (QStringList{QStringLiteral("HTTP://Host/"), QStringLiteral("http://b/"),
                                 QStringLiteral("http://c/")}));
}

void TestPingTarget::recentListKeepsOrderOfOthers() {
    QStringList items;
    UpdateRecentList(items, QStringLiteral("http://a/"));
    UpdateRecentList(items, QStringLiteral("http://b/"));
    UpdateRecentList(items, QStringLiteral("http://a/"));
    UpdateRecentList(items, QStringLiteral("http://c/"));
    QCOMPARE(items, (QStringList{QStringLiteral("http://c/"), QStringLiteral("http://a/"),
                                 QStringLiteral("http://b/")}));
}

void TestPingTarget::recentListStoredForm() {
    QCOMPARE(JoinRecentList({}), QString());
    QCOMPARE(JoinRecentList({QStringLiteral("A"), QStringLiteral("B")}),
             QStringLiteral("A\r\nB\r\n"));
    QCOMPARE(SplitRecentList(QString()), QStringList());
    QCOMPARE(SplitRecentList(QStringLiteral("A\r\nB\r\n")),
             (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // CR, LF and CR LF all separate; only a final break gives no empty entry.
    QCOMPARE(SplitRecentList(QStringLiteral("a\rb\nc\r\nd")),
             (QStringList{QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"),
                          QStringLiteral("d")}));
    QCOMPARE(SplitRecentList(QStringLiteral("a\n\rb\r\r")),
             (QStringList{QStringLiteral("a"), QString(), QStringLiteral("b"), QString()}));
    const QStringList many{QStringLiteral("http://1/"), QStringLiteral("https://2/x"),
                           QStringLiteral("http://3/\u00e9")};
    QCOMPARE(SplitRecentList(JoinRecentList(many)), many);
}

void TestPingTarget::userAgent() {
    const OsVersionInfo gnuLinux{QStringLiteral("Linux"), QString(), 6, 1, QString()};
    QCOMPARE(
        BuildUserAgent(QStringLiteral("1.0.1"), QString(), gnuLinux, false, QStringLiteral("pc")),
        QStringLiteral("Vennatro/1.0.1 (Linux 6.1)"));
    QCOMPARE(
        BuildUserAgent(QStringLiteral("1.0.1"), QString(), gnuLinux, true, QStringLiteral("pc")),
        QStringLiteral("Vennatro/1.0.1 (Linux 6.1) [pc]"));
    const OsVersionInfo xp{QStringLiteral("Windows"), QStringLiteral(" NT"), 5, 1,
                           QStringLiteral("Service Pack 3")};
    QCOMPARE(BuildUserAgent(QStringLiteral("1.0.1"), QString(), xp, true, QStringLiteral("HOST")),
             QStringLiteral("Vennatro/1.0.1 (Windows NT 5.1 Service Pack 3) [HOST]"));
    // Only the first blank of the suffix becomes '-'.
    QCOMPARE(BuildUserAgent(QStringLiteral("2.0"), QStringLiteral(" beta 2"), gnuLinux, false,
                            QString()),
             QStringLiteral("Vennatro/2.0-beta 2 (Linux 6.1)"));
    // Placeholders in the pieces are never expanded.
    QCOMPARE(BuildUserAgent(QStringLiteral("%1"), QString(), gnuLinux, true, QStringLiteral("%2")),
             QStringLiteral("Vennatro/%1 (Linux 6.1) [%2]"));
}

void TestPingTarget::headRequestBytes() {
    QCOMPARE(BuildHeadRequest(QStringLiteral("/a b?c"), QStringLiteral("Host.Example:81"),
                              QStringLiteral("Vennatro/1.0.1 (Linux 6.1)")),
             QByteArray("HEAD /a b?c HTTP/1.0\r\n"
                        "Host: Host.Example:81\r\n"
                        "Connection: close\r\n"
                        "User-Agent: Vennatro/1.0.1 (Linux 6.1)\r\n"
                        "\r\n"));
}

void TestPingTarget::versionCut() {
    QCOMPARE(CutBeforeLastDot(QStringLiteral("1.0.1.0")), QStringLiteral("1.0.1"));
    QCOMPARE(CutBeforeLastDot(QStringLiteral("(error)")), QString());
    QCOMPARE(CutBeforeLastDot(QStringLiteral("7.")), QStringLiteral("7"));
}

void TestPingTarget::bannerAndTimeStamp() {
    const QString banner = SessionBanner(QStringLiteral("STAMP"));
    QCOMPARE(banner, QStringLiteral("= = = = = = = = = = = =  Session started at [STAMP]  "
                                    "= = = = = = = = = = = = =\r\n\r\n"));
    QCOMPARE(banner.count(QLatin1Char('=')), 25);
    const QString stamp = TimeStamp(QDateTime(QDate(2026, 12, 7), QTime(9, 8, 7)));
    QVERIFY2(stamp.contains(QLatin1String("08")) && stamp.contains(QLatin1String("07")),
             qPrintable(stamp));
    QVERIFY(!stamp.contains(QLatin1Char('\n')));
}

void TestPingTarget::ports_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("box");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostHeader");
    QTest::addColumn<QString>("path");
    QTest::newRow("loopback 8080")
        << "http://127.0.0.1:8080/"
        << "http://127.0.0.1:8080/" << false << "127.0.0.1" << 8080 << "127.0.0.1:8080"
        << "/";
    QTest::newRow("80 named stays in header") << "http://h:80/"
                                              << "http://h:80/" << false << "h" << 80 << "h:80"
                                              << "/";
    QTest::newRow("empty port names none") << "http://h:/"
                                           << "http://h:/" << false << "h" << 0 << "h"
                                           << "/";
    QTest::newRow("https without slash") << "https://h:8443"
                                         << "https://h:8443/" << true << "h" << 8443 << "h:8443"
                                         << "/";
    QTest::newRow("no scheme with port") << "h:81/a"
                                         << "http://h:81/a" << false << "h" << 81 << "h:81"
                                         << "/a";
    QTest::newRow("highest port") << "http://h:65535/"
                                  << "http://h:65535/" << false << "h" << 65535 << "h:65535"
                                  << "/";
    QTest::newRow("lowest port") << "http://h:1/"
                                 << "http://h:1/" << false << "h" << 1 << "h:1"
                                 << "/";
    QTest::newRow("leading zeros: box as written, header as number")
        << "http://h:0081/"
        << "http://h:0081/" << false << "h" << 81 << "h:81"
        << "/";
    QTest::newRow("no port") << "http://Example.ORG/x"
                             << "http://Example.ORG/x" << false << "Example.ORG" << 0
                             << "Example.ORG"
                             << "/x";
    QTest::newRow("colon after the slash is path") << "http://h/a:99"
                                                   << "http://h/a:99" << false << "h" << 0 << "h"
                                                   << "/a:99";
    QTest::newRow("bare IPv6 literal has no port") << "http://::1/"
                                                   << "http://::1/" << false << "::1" << 0 << "::1"
                                                   << "/";
}

void TestPingTarget::ports() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.accepted);
    QVERIFY(!a.badPort);
    QTEST(a.boxText, "box");
    QTEST(a.https, "https");
    QTEST(a.host, "host");
    QTEST(a.port, "port");
    QTEST(a.hostHeader, "hostHeader");
    QTEST(a.path, "path");
}

void TestPingTarget::badPorts_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("box");
    QTest::newRow("zero") << "http://h:0/"
                          << "http://h:0/";
    QTest::newRow("65536") << "http://h:65536/"
                           << "http://h:65536/";
    QTest::newRow("not a number") << "http://h:8x/"
                                  << "http://h:8x/";
    QTest::newRow("negative") << "http://h:-1/"
                              << "http://h:-1/";
    QTest::newRow("plus sign") << "http://h:+80/"
                               << "http://h:+80/";
    QTest::newRow("blank inside") << "http://h:8 0/"
                                  << "http://h:8 0/";
    QTest::newRow("would overflow an int") << "http://h:99999999999999999999/"
                                           << "http://h:99999999999999999999/";
    QTest::newRow("other digits") << QStringLiteral("http://h:\u0668\u0660/")
                                  << QStringLiteral("http://h:\u0668\u0660/");
    QTest::newRow("https, no slash") << "https://h:0"
                                     << "https://h:0/";
    QTest::newRow("query without slash") << "http://h:80?x"
                                         << "http://h:80?x/";
    QTest::newRow("header line in the host") << "http://h\r\nX-Injected: yes/"
                                             << "http://hX-Injected: yes/";
    QTest::newRow("bracket literal, bad port") << "http://[::1]:70000/"
                                               << "http://[::1]:70000/";
}

void TestPingTarget::badPorts() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.badPort);
    QVERIFY(!a.accepted);
    QCOMPARE(a.port, 0);
    QVERIFY(a.hostHeader.isEmpty());
    QTEST(a.boxText, "box");
    QCOMPARE(QString::fromLatin1(InvalidPortText), QStringLiteral("Invalid port in the address."));
}

void TestPingTarget::userPartNeverReadAsPort_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostHeader");
    QTest::newRow("user and password, no port") << "http://ann:secret@host/"
                                                << "host" << 0 << "host";
    QTest::newRow("numeric password") << "http://ann:8080@host/"
                                      << "host" << 0 << "host";
    QTest::newRow("user and port") << "http://ann@host:81/"
                                   << "host" << 81 << "host:81";
    QTest::newRow("password and port") << "http://ann:pw@host:81/"
                                       << "host" << 81 << "host:81";
    QTest::newRow("'@' in the user part") << "http://a@b@host:82/"
                                          << "host" << 82 << "host:82";
    QTest::newRow("user and bracket literal") << "http://ann@[::1]:83/"
                                              << "[::1]" << 83 << "[::1]:83";
    QTest::newRow("'@' in the path only") << "http://host:84/a@b:c"
                                          << "host" << 84 << "host:84";
    QTest::newRow("user part only") << "http://ann@/"
                                    << "" << 0 << "";
}

void TestPingTarget::userPartNeverReadAsPort() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.accepted);
    QVERIFY(!a.badPort);
    QCOMPARE(a.boxText, input); // the box still shows the user part
    QTEST(a.host, "host");
    QTEST(a.port, "port");
    QTEST(a.hostHeader, "hostHeader");
}

void TestPingTarget::addressWithoutPassword_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("expected");
    const auto row = [](const char *name, const char *input, const char *expected) {
        QTest::newRow(name) << QString::fromUtf8(input) << QString::fromUtf8(expected);
    };
    row("user and password", "http://user:pw@host/", "http://user@host/");
    row("https, port, path", "https://ann:s3cret@host:8443/a/b?c", "https://ann@host:8443/a/b?c");
    row("empty password", "http://ann:@host/", "http://ann@host/");
    row("password only", "http://:pw@host/", "http://@host/");
    row("'@' and ':' in the password", "http://ann:p:w@x@host/", "http://ann@host/");
    row("bracket literal", "http://ann:pw@[::1]:83/", "http://ann@[::1]:83/");
    row("no scheme", "ann:pw@host/p", "ann@host/p");
    row("user only", "http://ann@host:81/", "http://ann@host:81/");
    row("no user part", "http://host:81/", "http://host:81/");
    row("'@' and ':' in the path only", "http://host/a:b@c", "http://host/a:b@c");
    // No '/': the whole rest is the authority, and "d" is the host that is pinged.
    row("'@' after a query, no path", "http://host?a=b:c@d", "http://host?a=b@d");
    row("path first", "/a:b@c", "/a:b@c");
    row("'@' before the scheme", "a:b@c://host/", "a:b@c://host/");
    row("non-ASCII", "http://\u00e5se:p\u00e5ss@h\u00f8st/", "http://\u00e5se@h\u00f8st/");
}

void TestPingTarget::addressWithoutPassword() {
    QFETCH(QString, input);
    QFETCH(QString, expected);
    QCOMPARE(AddressWithoutPassword(input), expected);
    // Nothing more to take away the second time.
    QCOMPARE(AddressWithoutPassword(expected), expected);
    // What is pinged is the same: host, port and path stay.
    const NormalisedAddress before = NormaliseAddress(input);
    const NormalisedAddress after = NormaliseAddress(expected);
    QCOMPARE(after.hostHeader, before.hostHeader);
    QCOMPARE(after.path, before.path);
}

void TestPingTarget::bracketLiterals_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<bool>("https");
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<QString>("hostHeader");
    QTest::addColumn<QString>("path");
    QTest::newRow("loopback") << "http://[::1]/" << false << "[::1]" << 0 << "[::1]"
                              << "/";
    QTest::newRow("with port and path")
        << "http://[::1]:8080/a" << false << "[::1]" << 8080 << "[::1]:8080"
        << "/a";
    QTest::newRow("zone kept inside")
        << "https://[fe80::1%25lo]/" << true << "[fe80::1%25lo]" << 0 << "[fe80::1%25lo]"
        << "/";
    QTest::newRow("no slash") << "https://[::1]:8443" << true << "[::1]" << 8443 << "[::1]:8443"
                              << "/";
    QTest::newRow("empty port") << "http://[::1]:/" << false << "[::1]" << 0 << "[::1]"
                                << "/";
    QTest::newRow("no scheme") << "[2001:db8::7]:9/x" << false << "[2001:db8::7]" << 9
                               << "[2001:db8::7]:9"
                               << "/x";
    // Without its ']' the text is no literal: the colons make it a bare IPv6 text.
    QTest::newRow("missing bracket") << "http://[::1/" << false << "[::1" << 0 << "[::1"
                                     << "/";
    QTest::newRow("missing bracket, one colon") << "http://[h:80/" << false << "[h" << 80 << "[h:80"
                                                << "/";
    // Junk after the literal is no port; the lookup refuses the whole text.
    QTest::newRow("junk after bracket")
        << "http://[::1]x:80/" << false << "[::1]x:80" << 0 << "[::1]x:80"
        << "/";
}

void TestPingTarget::bracketLiterals() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.accepted);
    QTEST(a.https, "https");
    QTEST(a.host, "host");
    QTEST(a.port, "port");
    QTEST(a.hostHeader, "hostHeader");
    QTEST(a.path, "path");
}

void TestPingTarget::controlCharactersRemovedEverywhere_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("host");
    QTest::addColumn<QString>("hostHeader");
    QTest::addColumn<QString>("path");
    QTest::newRow("CR LF header in the path") << "http://h/a\r\nX-Injected: yes"
                                              << "http://h/aX-Injected: yes"
                                              << "h"
                                              << "h"
                                              << "/aX-Injected: yes";
    QTest::newRow("CR LF in the host") << "http://ho\r\nst:81/p"
                                       << "http://host:81/p"
                                       << "host"
                                       << "host:81"
                                       << "/p";
    QTest::newRow("LF inside the port") << "http://h:8\n0/"
                                        << "http://h:80/"
                                        << "h"
                                        << "h:80"
                                        << "/";
    QTest::newRow("NUL, ESC, DEL, TAB") << QStringLiteral("http://h\x01o\x1bst/\tp\x7f"
                                                          "a")
                                               .append(QChar(0))
                                               .append(QStringLiteral("th"))
                                        << "http://host/path"
                                        << "host"
                                        << "host"
                                        << "/path";
    QTest::newRow("in the scheme") << "ht\rtp://h/"
                                   << "http://h/"
                                   << "h"
                                   << "h"
                                   << "/";
    QTest::newRow("blank kept inside, trimmed at ends") << " \r\nhttp://h/a b \r\n"
                                                        << "http://h/a b"
                                                        << "h"
                                                        << "h"
                                                        << "/a b";
}

void TestPingTarget::controlCharactersRemovedEverywhere() {
    QFETCH(QString, input);
    const NormalisedAddress a = NormaliseAddress(input);
    QVERIFY(a.accepted);
    QTEST(a.boxText, "box");
    QTEST(a.host, "host");
    QTEST(a.hostHeader, "hostHeader");
    QTEST(a.path, "path");
    QString expected = input;
    expected.remove(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]")));
    QCOMPARE(RemoveControl(input), expected);
}

void TestPingTarget::headRequestCarriesNoInjectedLine() {
    // As a stored address would come back from the store file or the recent list.
    const NormalisedAddress a =
        NormaliseAddress(QStringLiteral("http://h:8080/a\r\nX-Injected: yes\r\n"));
    QVERIFY(a.accepted);
    const QByteArray request = BuildHeadRequest(a.path, a.hostHeader, QStringLiteral("agent"));
    QCOMPARE(request, QByteArray("HEAD /aX-Injected: yes HTTP/1.0\r\n"
                                 "Host: h:8080\r\n"
                                 "Connection: close\r\n"
                                 "User-Agent: agent\r\n"
                                 "\r\n"));
    for (const QByteArray &line : request.split('\n'))
        QVERIFY2(!line.startsWith("X-Injected"), line.constData());
    // Exactly the four header lines and the blank one; no other line break.
    QCOMPARE(request.count('\n'), qsizetype(5));
    QCOMPARE(request.count('\r'), qsizetype(5));
}

void TestPingTarget::headRequestDropsControlCharacters() {
    // Arguments that did not pass through NormaliseAddress still cannot split a line.
    QString agent = QStringLiteral("Vennatro/1.0\r\nX-B: 2");
    agent.append(QChar(0));
    const QByteArray request =
        BuildHeadRequest(QStringLiteral("/p\r\nX-A: 1"), QStringLiteral("h\n\x7f:81"), agent);
    QCOMPARE(request, QByteArray("HEAD /pX-A: 1 HTTP/1.0\r\n"
                                 "Host: h:81\r\n"
                                 "Connection: close\r\n"
                                 "User-Agent: Vennatro/1.0X-B: 2\r\n"
                                 "\r\n"));
    QVERIFY(!request.contains('\0'));
    QVERIFY(!request.contains('\x7f'));
    // Characters beyond ASCII are sent as UTF-8.
    QCOMPARE(BuildHeadRequest(QStringLiteral("/\u00e9"), QStringLiteral("h"), QStringLiteral("a")),
             QByteArray("HEAD /\xc3\xa9 HTTP/1.0\r\nHost: h\r\nConnection: close\r\n"
                        "User-Agent: a\r\n\r\n"));
}

void TestPingTarget::answerText_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << QByteArray() << QString();
    QTest::newRow("status line, line ends kept")
        << QByteArray("HTTP/1.0 200 OK\r\nServer: x\tY\n")
        << QStringLiteral("HTTP/1.0 200 OK\r\nServer: x\tY\n");
    QTest::newRow("valid UTF-8") << QByteArray("Caf\xc3\xa9 \xe2\x82\xac")
                                 << QStringLiteral("Caf\u00e9 \u20ac");
    QTest::newRow("Latin-1") << QByteArray("Caf\xe9") << QStringLiteral("Caf\u00e9");
    // One bad sequence makes the whole answer Latin-1.
    QTest::newRow("mixed falls back to Latin-1")
        << QByteArray("\xc3\xa9 \xe9") << QStringLiteral("\u00c3\u00a9 \u00e9");
    QTest::newRow("overlong slash is not UTF-8")
        << QByteArray("\xc0\xaf") << QStringLiteral("\u00c0\u00af");
    QTest::newRow("cut sequence is not UTF-8")
        << QByteArray("a\xe2\x82") << QStringLiteral("a\u00e2\\x82");
    QTest::newRow("TLS alert") << QByteArray("\x15\x03\x01\x00\x02\x02\x28", 7)
                               << QStringLiteral("\\x15\\x03\\x01\\x00\\x02\\x02(");
    QTest::newRow("NUL inside") << QByteArray("HTTP/1.0 200 \0OK", 16)
                                << QStringLiteral("HTTP/1.0 200 \\x00OK");
    QTest::newRow("ESC and DEL") << QByteArray("\x1b[31mred\x7f")
                                 << QStringLiteral("\\x1B[31mred\\x7F");
    QTest::newRow("C1 control from Latin-1")
        << QByteArray("a\x85z\xff") << QStringLiteral("a\\x85z\u00ff");
    QTest::newRow("C1 control from UTF-8") << QByteArray("a\xc2\x9b") << QStringLiteral("a\\x9B");
    QTest::newRow("byte-order mark kept")
        << QByteArray("\xef\xbb\xbfok") << QStringLiteral("\ufeffok");
    QTest::newRow("backslash left alone") << QByteArray("\\x41") << QStringLiteral("\\x41");
}

void TestPingTarget::answerText() {
    QFETCH(QByteArray, bytes);
    QTEST(AnswerText(bytes), "text");
}

void TestPingTarget::answerTextShowsEveryControlCharacter() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    const QString text = AnswerText(all); // not UTF-8: Latin-1
    QString expected;
    for (int b = 0; b < 256; ++b) {
        if (b == '\t' || b == '\n' || b == '\r')
            expected += QChar(b);
        else if (b < 0x20 || (b >= 0x7f && b <= 0x9f))
            expected += QStringLiteral("\\x") +
                        QString::number(b, 16).rightJustified(2, QLatin1Char('0')).toUpper();
        else
            expected += QChar(b);
    }
    QCOMPARE(text, expected);
    QVERIFY(text.contains(QLatin1String("\\x00\\x01")));
    QVERIFY(text.contains(QLatin1String("\\x1F ")));
    QVERIFY(text.contains(QLatin1String("~\\x7F\\x80")));
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        QVERIFY(u >= 0x20 || u == u'\r' || u == u'\n' || u == u'\t');
        QVERIFY(u < 0x7f || u > 0x9f);
    }
}

void TestPingTarget::httpStatusCode_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<int>("code");
    QTest::newRow("200 OK") << QByteArray("HTTP/1.1 200 OK\r\n") << 200;
    QTest::newRow("1.0 404") << QByteArray("HTTP/1.0 404 Not Found\r\nA: b\r\n\r\n") << 404;
    QTest::newRow("no reason, no line end") << QByteArray("HTTP/1.0 301") << 301;
    QTest::newRow("LF line end") << QByteArray("HTTP/1.1 503\n") << 503;
    QTest::newRow("not yet complete") << QByteArray("HTTP/1.1 20") << 0;
    QTest::newRow("four digits") << QByteArray("HTTP/1.1 2000 x") << 0;
    QTest::newRow("lower case") << QByteArray("http/1.1 200 OK") << 0;
    QTest::newRow("HTTP/2 text") << QByteArray("HTTP/2 200 OK") << 0;
    QTest::newRow("two blanks") << QByteArray("HTTP/1.1  200 OK") << 0;
    QTest::newRow("letters in the code") << QByteArray("HTTP/1.1 2x0 OK") << 0;
    QTest::newRow("not at the start") << QByteArray(" HTTP/1.1 200 OK") << 0;
    QTest::newRow("TLS alert") << QByteArray("\x15\x03\x01\x00\x02\x02\x28", 7) << 0;
    QTest::newRow("empty") << QByteArray() << 0;
    QTest::newRow("version letters") << QByteArray("HTTP/x.1 200 OK") << 0;
}

void TestPingTarget::httpStatusCode() {
    QFETCH(QByteArray, answer);
    QTEST(HttpStatusCode(answer), "code");
}

void TestPingTarget::statusLineEnd_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qsizetype>("end");
    QTest::newRow("CR LF") << QByteArray("HTTP/1.0 200 OK\r\nA: b\r\n") << qsizetype(17);
    QTest::newRow("LF") << QByteArray("HTTP/1.0 200 OK\nA: b\n") << qsizetype(16);
    QTest::newRow("lone CR") << QByteArray("HTTP/1.0 200 OK\rA: b") << qsizetype(16);
    QTest::newRow("CR last byte") << QByteArray("HTTP/1.0 200 OK\r") << qsizetype(16);
    QTest::newRow("LF CR is one LF") << QByteArray("ab\n\rc") << qsizetype(3);
    QTest::newRow("no line end yet") << QByteArray("HTTP/1.0 200 OK") << qsizetype(-1);
    QTest::newRow("empty") << QByteArray() << qsizetype(-1);
    QTest::newRow("empty first line") << QByteArray("\r\nx") << qsizetype(2);
    QTest::newRow("after NUL") << QByteArray("a\0b\r\n", 5) << qsizetype(5);
}

void TestPingTarget::statusLineEnd() {
    QFETCH(QByteArray, answer);
    QTEST(StatusLineEnd(answer), "end");
}

void TestPingTarget::headerBlockEnd_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::addColumn<qsizetype>("end");
    QTest::newRow("CR LF CR LF") << QByteArray("HTTP/1.0 200 OK\r\nA: b\r\n\r\nbody")
                                 << qsizetype(25);
    QTest::newRow("LF LF") << QByteArray("HTTP/1.0 200 OK\nA: b\n\nbody") << qsizetype(22);
    QTest::newRow("CR LF then LF")
        << QByteArray("HTTP/1.0 200 OK\r\nA: b\r\n\nbody") << qsizetype(24);
    QTest::newRow("LF then CR LF")
        << QByteArray("HTTP/1.0 200 OK\nA: b\n\r\nbody") << qsizetype(23);
    QTest::newRow("status line only") << QByteArray("HTTP/1.0 204 No\r\n\r\n") << qsizetype(19);
    QTest::newRow("first blank line wins") << QByteArray("H\n\nX\r\n\r\n") << qsizetype(3);
    QTest::newRow("headers not ended")
        << QByteArray("HTTP/1.0 200 OK\r\nA: b\r\n") << qsizetype(-1);
    QTest::newRow("half a blank line")
        << QByteArray("HTTP/1.0 200 OK\r\nA: b\r\n\r") << qsizetype(-1);
    QTest::newRow("lone CRs are no blank line") << QByteArray("H\r\r\r\rA") << qsizetype(-1);
    QTest::newRow("CR between line ends") << QByteArray("H\n\r\rA") << qsizetype(-1);
    QTest::newRow("empty") << QByteArray() << qsizetype(-1);
    QTest::newRow("one LF") << QByteArray("\n") << qsizetype(-1);
}

void TestPingTarget::headerBlockEnd() {
    QFETCH(QByteArray, answer);
    QTEST(HeaderBlockEnd(answer), "end");
}

void TestPingTarget::headerBlockEndSplitAnswer_data() {
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("CR LF CR LF") << QByteArray("HTTP/1.0 200 OK\r\nServer: t\r\n\r\n");
    QTest::newRow("LF LF") << QByteArray("HTTP/1.0 200 OK\nServer: t\n\n");
    QTest::newRow("CR LF LF") << QByteArray("HTTP/1.0 200 OK\r\nServer: t\r\n\n");
    QTest::newRow("LF CR LF") << QByteArray("HTTP/1.0 200 OK\nServer: t\n\r\n");
}

void TestPingTarget::headerBlockEndSplitAnswer() {
    // As the answer arrives piece by piece: no end until the whole blank line is there, then
    // the same end whatever follows.
    QFETCH(QByteArray, answer);
    for (qsizetype n = 0; n < answer.size(); ++n)
        QVERIFY2(HeaderBlockEnd(answer.left(n)) == -1, QByteArray::number(n).constData());
    QCOMPARE(HeaderBlockEnd(answer), answer.size());
    QCOMPARE(HeaderBlockEnd(answer + "body\r\n\r\n"), answer.size());
    QCOMPARE(StatusLineEnd(answer), answer.indexOf('\n') + 1);
}

void TestPingTarget::downTimeText_data() {
    QTest::addColumn<qint64>("seconds");
    QTest::addColumn<QString>("text");
    QTest::newRow("0") << qint64(0) << "0 s";
    QTest::newRow("45 s") << qint64(45) << "45 s";
    QTest::newRow("59 s") << qint64(59) << "59 s";
    QTest::newRow("1 min") << qint64(60) << "1 min";
    QTest::newRow("3 min rounded down") << qint64(3 * 60 + 59) << "3 min";
    QTest::newRow("59 min") << qint64(3599) << "59 min";
    QTest::newRow("1 h") << qint64(3600) << "1 h 00 min";
    QTest::newRow("1 h 05 min") << qint64(3600 + 5 * 60 + 30) << "1 h 05 min";
    QTest::newRow("23 h 59 min") << qint64(86399) << "23 h 59 min";
    QTest::newRow("not wrapped at a day") << qint64(26 * 3600) << "26 h 00 min";
    QTest::newRow("many days") << qint64(1000 * 3600 + 42 * 60) << "1000 h 42 min";
    QTest::newRow("negative counts as 0") << qint64(-5) << "0 s";
}

void TestPingTarget::downTimeText() {
    QFETCH(qint64, seconds);
    QTEST(DownTimeText(seconds), "text");
}

QTEST_GUILESS_MAIN(TestPingTarget)
#include "test_pingtarget.moc"
