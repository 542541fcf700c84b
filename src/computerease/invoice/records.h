/*
 * Pairs plain structs, each holding one row, with a RowColumns specialization that ties column
 * names to struct members. The specializations are compile-time tuples, so a reader can walk a
 * record's entries without naming its members by hand. A new column therefore takes two edits that
 * must agree: the member with its default, and its entry in the tuple. Nothing here queries or
 * checks a value.
 */
#pragma once
// The vendor, ledger and job-cost report rows the invoice writer reads.
// Each record declares its columns once; see writer/rows.h for how they are read.
#include <cstdint>
#include <optional>
#include <string>

#include "computerease/statement/datetime.h"
#include "computerease/writer/rows.h"

namespace mavrel::computerease {

// Numbers start at zero and strings empty, so an unfilled record looks just like a vendor with no
// terms or discount. Whether a row was found has to be known from the read itself.
struct VendorData {
  std::string Name;
  double DiscountPercent = 0;
  double RetentionPercent = 0;
  int32_t DiscountDays = 0;
  int8_t DiscountType = 0;
  int32_t PaymentTermsDay = 0;
  int8_t PaymentTermsType = 0;
  std::string GlAccount;
  std::string DiscountAccount;
  std::string RetentionAccount;
  std::string APDepartment;
};

// Periods, months and days are int8_t, which holds at most 127, while GlPeriod has 32 bits.
// Convert the small ones to int before streaming them, since an int8_t of 65 prints as the letter
// A.
struct GlInfoData {
  std::string Retained;
  std::string Prior;
  std::string Format;
  int8_t Periods = 0;
  int32_t GlPeriod = 0;
  int8_t StartMonth = 0;
  int8_t StartDay = 0;
  std::string Suspense;
  int8_t PriorPeriods = 0;
  int8_t FuturePeriods = 0;
  int8_t PriorYearSw = 0;
  int8_t PeriodCalc = 0;
  int8_t TargetStartMonth = 0;
  int8_t TargetStartDay = 0;
};

struct JcReport {
  int8_t Type = 0;
  int8_t Subtype = 0;
  int64_t JcUnique = 0;
  int64_t SerialNum = 0;
};

// The vendor's terms and accounts; the three accounts all come from acctnum.
template <>
struct RowColumns<VendorData> {
  // Three entries share the acctnum column, so the column name alone does not identify a member
  // here. The second name does, and must stay distinct for each entry.
  static constexpr auto fields = std::make_tuple(
      field("name", "Name", &VendorData::Name), field("discpcnt", "DiscountPercent", &VendorData::DiscountPercent),
      field("retpcnt", "RetentionPercent", &VendorData::RetentionPercent),
      field("discday", "DiscountDays", &VendorData::DiscountDays),
      field("disctype", "DiscountType", &VendorData::DiscountType),
      field("termsday", "PaymentTermsDay", &VendorData::PaymentTermsDay),
      field("terms", "PaymentTermsType", &VendorData::PaymentTermsType),
      field("acctnum", "GlAccount", &VendorData::GlAccount),
      field("acctnum", "DiscountAccount", &VendorData::DiscountAccount),
      field("acctnum", "RetentionAccount", &VendorData::RetentionAccount),
      field("deptnum", "APDepartment", &VendorData::APDepartment));
};

template <>
struct RowColumns<GlInfoData> {
  // Each column here is its member's name in lower case, unlike the vendor's shortened ones such
  // as discpcnt.
  static constexpr auto fields = std::make_tuple(
      field("retained", "Retained", &GlInfoData::Retained), field("prior", "Prior", &GlInfoData::Prior),
      field("format", "Format", &GlInfoData::Format), field("periods", "Periods", &GlInfoData::Periods),
      field("glperiod", "GlPeriod", &GlInfoData::GlPeriod), field("startmonth", "StartMonth", &GlInfoData::StartMonth),
      field("startday", "StartDay", &GlInfoData::StartDay), field("suspense", "Suspense", &GlInfoData::Suspense),
      field("priorperiods", "PriorPeriods", &GlInfoData::PriorPeriods),
      field("futureperiods", "FuturePeriods", &GlInfoData::FuturePeriods),
      field("prioryearsw", "PriorYearSw", &GlInfoData::PriorYearSw),
      field("periodcalc", "PeriodCalc", &GlInfoData::PeriodCalc),
      field("targetstartmonth", "TargetStartMonth", &GlInfoData::TargetStartMonth),
      field("targetstartday", "TargetStartDay", &GlInfoData::TargetStartDay));
};

template <>
struct RowColumns<JcReport> {
  static constexpr auto fields =
      std::make_tuple(field("type", "Type", &JcReport::Type), field("subtype", "Subtype", &JcReport::Subtype),
                      field("jcunique", "JcUnique", &JcReport::JcUnique),
                      field("serialnum", "SerialNum", &JcReport::SerialNum));
};

}  // namespace mavrel::computerease
