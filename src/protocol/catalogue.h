// SPDX-License-Identifier: GPL-3.0-or-later
// The request catalogue: one entry per command button. An entry checks the selection
// it needs, sets PendingRequest, clears the fields that will show the answer, builds
// the request text from the console fields and hands it to SendHexCommand.
#pragma once

#include "protocol/consolefields.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace tqm {

enum class Command {
    Command21, // station address: set
    Command20, //                  read
    Command6,  // baud code: set
    Command7,  //            read
    Command64, // stop bits: set
    Command65, //            read
    Command60, // parity: set
    Command55, //         read
    Command31, // input type: set
    Command30, //             read
    Command16, // channel enable: set one
    Command18, //                 read one
    Command17, //                 set all ten
    Command10, // channel offset: set (always to station 00)
    Command11, //                 read
    Command29, // identity number
    Command37, // device temperature
    Command41, // CH1 … CH4
    Command43,
    Command2,
    Command3,
    Command8, // CH5 … CH10
    Command9,
    Command12,
    Command13,
    Command14,
    Command15,
    Command45, // all ten channels
    Command38, // restart
};
constexpr int kCommandCount = static_cast<int>(Command::Command38) + 1;

// The buttons that read one channel each, CH1 … CH10.
inline constexpr std::array<Command, 10> kChannelReadCommands = {Command::Command41,
                                                                 Command::Command43,
                                                                 Command::Command2,
                                                                 Command::Command3,
                                                                 Command::Command8,
                                                                 Command::Command9,
                                                                 Command::Command12,
                                                                 Command::Command13,
                                                                 Command::Command14,
                                                                 Command::Command15};

// The button that runs an entry: the window builds it with this name and caption.
struct CatalogueButton
{
    Command command;
    const char *name;    // the button's name
    const char *caption; // its text, the source of its translation in "Catalogue"
};

// Every entry, in the order of the Command enumeration.
const std::array<CatalogueButton, kCommandCount> &catalogueButtons();
const CatalogueButton &button(Command command);
std::optional<Command> commandForButton(const QString &name);

class RequestSender
{
public:
    virtual ~RequestSender() = default;
    virtual void SendHexCommand(const QString &text) = 0;
};

// Maps a CH_EN index to the module's type code: 0…10 stay, 11…18 become 16…23,
// anything else leaves `outData` as it was.
void ListIndex_to_type(std::uint8_t intype, std::uint8_t &outData);

class RequestCatalogue
{
public:
    RequestCatalogue(ConsoleFields &fields,
                     MessageBox &messages,
                     RequestSender &sender,
                     ConsoleState &state);

    void run(Command command);
    // The request text of an entry as it stands, after the entry's checks (a check
    // that fails shows its message): nothing is set, cleared or sent.
    std::optional<QString> requestText(Command command);

private:
    ConsoleFields &m_fields;
    MessageBox &m_messages;
    RequestSender &m_sender;
    ConsoleState &m_state;
};

} // namespace tqm
