// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever is typed into any text box of the window, every button either sends the
// frame that the equivalent well-formed number gives, or refuses with a message
// that names the field and sends nothing.
#include "windowharness.h"

#include "protocol/catalogue.h"

#include <QLineEdit>
#include <QPlainTextEdit>

using namespace tqm;

namespace {

struct Outcome
{
    std::vector<ByteArray> written; // one entry a button, empty when nothing was sent
    std::vector<QString> messages;  // one entry a button, empty when none was shown
};

// Valid selections and numbers, so that only the field under test can refuse.
const std::map<QString, QString> kDefaults = {{"Slaveaddr", "1"},
                                              {"fhGPRSaddr", "5"},
                                              {"TM_User_revise", "1.5"}};

Outcome clickEveryButton(const QString &field, const QString &text)
{
    test::WindowHarness harness;
    harness.window->show();
    harness.choose("Combt", 5);
    harness.click("cmdOpenPort");
    // Reads clear their list, so the selections are made again before each click.
    const auto chooseAll = [&harness] {
        for (const char *list : {"CHx", "usart_stop", "usart_PS", "IN_Type"})
            harness.choose(list, 0);
        harness.choose("CH_EN", 1);
        harness.choose("bt", 5);
    };
    for (const auto &[name, value] : kDefaults)
        harness.control<QLineEdit>(name.toLatin1().constData())->setText(value);
    QWidget *box = harness.window->findChild<QWidget *>(field);
    if (auto *edit = qobject_cast<QLineEdit *>(box))
        edit->setText(text);
    else
        qobject_cast<QPlainTextEdit *>(box)->setPlainText(text);

    Outcome outcome;
    for (const CatalogueButton &button : catalogueButtons()) {
        const std::size_t writes = harness.library.written().size();
        const std::size_t shown = harness.messages.shown.size();
        chooseAll();
        harness.click(button.name);
        outcome.written.push_back(harness.library.written().size() > writes
                                      ? harness.library.written().back()
                                      : ByteArray{});
        outcome.messages.push_back(
            harness.messages.shown.size() > shown ? harness.messages.shown.back().text : QString());
        harness.clock.advance(1000);
    }
    return outcome;
}

bool reads(const QString &field, Command command)
{
    if (field == "Slaveaddr")
        return command != Command::Command10;
    if (field == "fhGPRSaddr")
        return command == Command::Command21;
    if (field == "TM_User_revise")
        return command == Command::Command10;
    return false;
}

} // namespace

class tst_BadInput : public QObject
{
    Q_OBJECT

private slots:
    void everyButton_data();
    void everyButton();
};

void tst_BadInput::everyButton_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("equivalent"); // empty: the text must be refused
    QTest::addColumn<QString>("caption");    // how a refusal names the field

    const std::pair<const char *, const char *> numberFields[] = {{"Slaveaddr", "“地址”"},
                                                                  {"fhGPRSaddr", "“站地址设置”"},
                                                                  {"TM_User_revise", "“偏移值”"}};
    // clang-format off
    const std::pair<QString, QString> inputs[] = {
        {"", ""}, {"   ", ""}, {"abc", ""}, {"12abc", ""}, {"1 2", ""},
        {"99999999999999999999999999", ""}, {"1e3", ""}, {"0x1F", ""}, {"-", ""}, {".", ""},
        {"１２", ""}, {"١٢", ""}, {"一", ""}, {"1,5", ""}, {"\t\n", ""},
        {" 2 ", "2"}, {"+2", "2"}, {"-0", "0"}, {"2.", "2"}, {"002", "2"},
        {"2.00000000000000000000000000001", "2"},
    };
    // clang-format on
    const auto tag = [](QString text) {
        return text.isEmpty() ? QStringLiteral("(empty)")
                              : text.replace('\t', "\\t").replace('\n', "\\n");
    };
    for (const auto &[field, caption] : numberFields) {
        for (const auto &[text, equivalent] : inputs) {
            QTest::addRow("%s %s", field, qPrintable(tag(text)))
                << QString(field) << text << equivalent << QString(caption);
        }
    }
    // Many digits after the point: station numbers round to whole ones, offsets to tenths.
    const QString longFraction = "1.4999999999999999999999999";
    QTest::addRow("Slaveaddr long fraction") << "Slaveaddr" << longFraction << "1"
                                             << "“地址”";
    QTest::addRow("TM_User_revise long fraction") << "TM_User_revise" << longFraction << "1.5"
                                                  << "“偏移值”";
    // Boxes that no request reads: nothing typed there matters.
    for (const char *field : {"random_ID", "device_Temp", "PT_T10", "txtMonitor"}) {
        for (const QString &text : {QString("abc"), QString("99999999999999999999"), QString("１")})
            QTest::addRow("%s %s", field, qPrintable(text))
                << QString(field) << text << text << QString();
    }
}

void tst_BadInput::everyButton()
{
    QFETCH(QString, field);
    QFETCH(QString, text);
    QFETCH(QString, equivalent);
    QFETCH(QString, caption);

    const bool numberField = kDefaults.count(field) > 0;
    const Outcome typed = clickEveryButton(field, text);
    const Outcome reference = clickEveryButton(field,
                                               numberField && !equivalent.isEmpty() ? equivalent
                                               : kDefaults.count(field) ? kDefaults.at(field)
                                                                        : text);
    for (std::size_t i = 0; i < catalogueButtons().size(); ++i) {
        const CatalogueButton &button = catalogueButtons()[i];
        const bool refused = numberField && equivalent.isEmpty() && reads(field, button.command);
        if (refused) {
            QVERIFY2(typed.written[i].empty(), button.name);
            QVERIFY2(typed.messages[i].contains(caption), button.name);
        } else {
            QVERIFY2(!typed.written[i].empty(), button.name);
            QVERIFY2(typed.written[i] == reference.written[i], button.name);
            QVERIFY2(CheckCRC(typed.written[i], int(typed.written[i].size())), button.name);
            QVERIFY2(typed.messages[i].isEmpty(), button.name);
        }
    }
}

QTEST_MAIN(tst_BadInput)
#include "tst_badinput.moc"
