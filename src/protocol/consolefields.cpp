#include "consolefields.h"

namespace tqm {

namespace {

QStringList numbered(const QString &prefix, int count)
{
    QStringList items;
    for (int i = 1; i <= count; ++i)
        items << prefix + QString::number(i);
    return items;
}

} // namespace

const std::array<TextFieldInfo, kTextFieldCount> &textFields()
{
    static const std::array<TextFieldInfo, kTextFieldCount> fields = {{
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
    }};
    return fields;
}

const std::array<ListFieldInfo, kListFieldCount> &listFields()
{
    const QStringList rates
        = {"1200", "2400", "4800", "9600", "19200", "38400", "43000", "56000", "57600", "115200"};
    static const std::array<ListFieldInfo, kListFieldCount> fields = {{
        {ListField::CHx, "CHx", numbered(QStringLiteral("CH"), 10), kNoSelection},
        {ListField::bt, "bt", QStringList{"300", "600"} + rates, kNoSelection},
        {ListField::usart_stop, "usart_stop", {"1.0", "1.5", "2.0"}, kNoSelection},
        {ListField::usart_PS, "usart_PS", {"NONE", "ODD", "EVEN"}, kNoSelection},
        {ListField::IN_Type, "IN_Type", {"PT100", "PT1000"}, kNoSelection},
        {ListField::CH_EN, "CH_EN", {"关闭", "使能"}, kNoSelection},
        {ListField::ComboPort, "ComboPort", {}, kNoSelection},
        {ListField::Combt, "Combt", QStringList{"不支持", "不支持"} + rates, kNoSelection},
        {ListField::StopBit, "StopBit", {"1", "2"}, kNoSelection},
        {ListField::Parity, "Parity", {"None", "Odd", "Even"}, kNoSelection},
    }};
    return fields;
}

const TextFieldInfo &info(TextField field)
{
    return textFields()[static_cast<std::size_t>(field)];
}

const ListFieldInfo &info(ListField field)
{
    return listFields()[static_cast<std::size_t>(field)];
}

QString ConsoleFields::listText(ListField field) const
{
    const int index = listIndex(field);
    const QStringList items = listItems(field);
    return index >= 0 && index < items.size() ? items[index] : QString();
}

} // namespace tqm
