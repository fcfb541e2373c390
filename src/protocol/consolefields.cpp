// SPDX-License-Identifier: GPL-3.0-or-later
#include "consolefields.h"

#include "protocol/registers.h"

#include <tuple>

namespace tqm {

namespace {

// Builds entries from prefix and a 1-based counter. For example, "CH" with 10 gives CH1 … CH10. A
// count of 0 or less gives an empty list.
QStringList numbered(const QString &prefix, int count)
{
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items << prefix + QString::number(i);
    return items;
}

template<std::size_t N>
QStringList texts(const std::array<const char *, N> &names)
{
    // Copies each name as Latin-1 text, in the array's order, so list positions match the array's
    // indices.
    QStringList items;
    for (const char *name : names)
        items << QString::fromLatin1(name);
    return items;
}

// The module's rates; the PC side's list shows "不支持" for the two it cannot use
// (300 and 600), keeping the positions of the module's list.
QStringList rates(int unsupportedFirst)
{
    QStringList items;
    // items.size() is the number of entries added so far. With unsupportedFirst 2, positions 0 and
    // 1 get the translatable placeholder and the rest show their rate. With 0, every rate is
    // shown.
    for (std::int32_t rate : reg::ModuleBaudRates)
        items << (items.size() < unsupportedFirst
                      ? QString::fromUtf8(QT_TRANSLATE_NOOP("ConsoleFields", "不支持"))
                      : QString::number(rate));
    return items;
}

// Each text field's control name and the text it starts with. Only Slaveaddr ("0") and fhGPRSaddr
// ("1") start non-empty.
constexpr auto kTextFields = std::to_array<TextFieldInfo>({
    {TextField::Slaveaddr, "Slaveaddr", "0"},
    {TextField::fhGPRSaddr, "fhGPRSaddr", "1"},
    {TextField::TM_User_revise, "TM_User_revise", ""},
    {TextField::random_ID, "random_ID", ""},
    {TextField::device_Temp, "device_Temp", ""},
    {TextField::PT_T1, "PT_T1", ""},
    {TextField::PT_T2, "PT_T2", ""},
    {TextField::PT_T3, "PT_T3", ""},
    {TextField::PT_T4, "PT_T4", ""},
    {TextField::PT_T5, "PT_T5", ""},
    {TextField::PT_T6, "PT_T6", ""},
    {TextField::PT_T7, "PT_T7", ""},
    {TextField::PT_T8, "PT_T8", ""},
    {TextField::PT_T9, "PT_T9", ""},
    {TextField::PT_T10, "PT_T10", ""},
});
static_assert(kTextFields.size() == kTextFieldCount);

// Holds only when each entry sits at the index of its own enum value. info(TextField) relies on
// this to index the table directly.
constexpr bool inEnumOrder()
{
    for (std::size_t i = 0; i < kTextFields.size(); ++i) {
        if (static_cast<std::size_t>(kTextFields[i].field) != i)
            return false;
    }
    return true;
}
static_assert(inEnumOrder());

} // namespace

const std::array<TextFieldInfo, kTextFieldCount> &textFields()
{
    return kTextFields;
}

const std::array<ListFieldInfo, kListFieldCount> &listFields()
{
    // A function-local static, because the QStringList items are built at run time. It is filled
    // on the first call, and every later call returns the same array.
    static const auto fields = std::to_array<ListFieldInfo>({
        {ListField::CHx, "CHx", numbered(QStringLiteral("CH"), reg::ChannelCount), kNoSelection},
        {ListField::bt, "bt", rates(0), kNoSelection},
        {ListField::usart_stop, "usart_stop", texts(reg::StopBitNames), kNoSelection},
        {ListField::usart_PS, "usart_PS", texts(reg::ParityNames), kNoSelection},
        {ListField::IN_Type, "IN_Type", texts(reg::InputTypeNames), kNoSelection},
        {ListField::CH_EN,
         "CH_EN",
         {QT_TRANSLATE_NOOP("ConsoleFields", "关闭"), QT_TRANSLATE_NOOP("ConsoleFields", "使能")},
         kNoSelection},
        {ListField::ComboPort, "ComboPort", {}, kNoSelection},
        {ListField::Combt, "Combt", rates(2), kNoSelection},
        {ListField::StopBit, "StopBit", {"1", "2"}, kNoSelection},
        {ListField::Parity, "Parity", {"None", "Odd", "Even"}, kNoSelection},
    });
    static_assert(std::tuple_size_v<decltype(fields)> == kListFieldCount);
    return fields;
}

const TextFieldInfo &info(TextField field)
{
    // Looks up the entry by the enum's numeric value.
    return textFields()[static_cast<std::size_t>(field)];
}

const ListFieldInfo &info(ListField field)
{
    return listFields()[static_cast<std::size_t>(field)];
}

QString monitorInitialText()
{
    return QCoreApplication::translate("ConsoleFields", kMonitorInitialSource);
}

QString listEntryText(const QString &source)
{
    // translate takes a char pointer, so the source is passed as UTF-8. Without an installed
    // translation, the source comes back.
    return QCoreApplication::translate("ConsoleFields", source.toUtf8().constData());
}

QString ConsoleFields::listText(ListField field) const
{
    const int index = listIndex(field);
    const QStringList items = listItems(field);
    // Any index outside the entries, including kNoSelection, gives an empty string instead of
    // reading out of range.
    return index >= 0 && index < items.size() ? items[index] : QString();
}

} // namespace tqm
