#pragma once
// What the writers need of a ComputerEase company database before they can
// write anything: the tables they read or write, and the single rows they read
// first (a counter or a company setting). `mavrel --check` proves these are
// there, so that a wrong database (an empty file, another company's schema) is
// found before the first task fails on it. A writer that starts using a new
// table adds it here.
#include <array>

namespace mavrel::computerease {

// Every table a writer reads, inserts into, updates or deletes from, ecunique
// aside (below).
inline constexpr std::array<const char*, 23> kWriterTables = {
    "jcunique",  "vendor",        "jcjob",    "jcdept",   "iclocation",
    "icinfo",    "jccosttype",    "glinfo",   "taxcode",  "icpo",
    "icpoitem",  "icpodist",      "jcdetail", "icpohist", "icpoattachment",
    "apvoucher", "apvoucherdist", "appostjc", "appodist", "apvoucherattachment",
    "icitem",    "icstock",       "ichistory"};

// A single row a writer reads before it writes; without it a task fails.
struct WriterRow {
  const char* table;
  const char* column;
  const char* what;  // what the row is, for a person
};

inline constexpr std::array<WriterRow, 3> kWriterRows = {{
    {"jcunique", "lastused", "the job-cost counter"},
    {"glinfo", "glperiod", "the default accounting period"},
    {"icinfo", "mainlocation", "the main location"},
}};

// The equipment counter: optional. Without its table or row the writers leave
// the equipment module alone ("Equipment module not found, skipping it...").
inline constexpr WriterRow kEquipmentCounter = {"ecunique", "lastused", "the equipment counter"};

}  // namespace mavrel::computerease
