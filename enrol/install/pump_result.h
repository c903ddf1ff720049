// What the message pump's handlers return. Any other value ends the pump
// with it: a handler's own failure code, or an acknowledgement's code.
#pragma once

// Handled; the pump waits for the next message.
constexpr int kPumpGoOn = 0;
// Nothing came in time, or an answer could not be sent: the conversation on
// this connection is over.
constexpr int kPumpNoConnection = 2;
// The acknowledgement code after which the pump goes on as after kPumpGoOn.
constexpr int kPumpAckGoOn = 305;
