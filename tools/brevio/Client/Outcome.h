// A finished transaction as the client commands report it: stable lower-case outcome names for JSON.
#pragma once

#include "ModbusClient.h"
#include "ModbusTransaction.h"

#include <nlohmann/json.hpp>

#include <string>

namespace BrevioTool {

// "normal", "timeout", "invalid", "unexpected", "unmatched" or "exception".
const char* OutcomeName(Brevio::TServerReply reply);

// Adds "outcome" and "attempts" to Json, the outcome "lost" for a request that ended because the port had gone
// (--reconnect); for an exception reply also "code" and its text; for any reply but a
// normal one the "status" text the user would read, as Client's OutcomeToStr gives it.
void AddOutcome(nlohmann::ordered_json& json, const Brevio::TTransactionInfo& info, Brevio::TModbusClient& client);

} // namespace BrevioTool
