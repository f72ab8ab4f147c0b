/*
 * Fills a head-office database with a fixed set of rows and, on request, queue entries for one
 * machine. load() empties every table it fills, then inserts each row through add(). add() turns a
 * value list into named markers :V0, :V1… and one parameterized INSERT, and stores a text value
 * "<null>" as SQL NULL. queue_every_change() names products P1–P3, members V1–V3 and bills B1–B2,
 * the keys load() inserts.
 */
#pragma once

// A head office holding a few rows for every data category, addressed to one terminal (machine 0001 on test
// server 1): what the every-category, dry-run and verification suites send.

#include <string>
#include <vector>

#include "tests/support/test_databases.h"
#include "transfer/database/connection.h"

namespace zendrel_test {

using transfer::Value;

// MCH_ITEM pairs this machine number with server_address(1), so rows addressed to it belong to a
// terminal on test server 1.
inline constexpr const char* kMachine = "0001";
inline constexpr const char* kOtherMachine = "0002";

// The head office one data set at a time: `version` goes into every name, so the second data set changes every
// row the first one sent; keys stay, so a transfer that only adds and updates still ends up equal.
class SampleHeadOffice {
  public:
    // Only a reference is kept, so the connection must outlive this object.
    explicit SampleHeadOffice(transfer::Connection& connection) : db_(connection) {}

    // The queue tables that queue_every_change fills are not in the delete list, so queued entries
    // survive a later load.
    void load(const std::string& version) {
        for (const char* table : {"PROD_ITEM",
                                  "PRODUCT",
                                  "EMPLOYEE",
                                  "WRK_ITEM",
                                  "STR_PUBL",
                                  "INV_WORD",
                                  "EINVOICE_WORD",
                                  "PROD_SALE",
                                  "PSALE_SUB",
                                  "PSALE_MASTER",
                                  "MEMBER",
                                  "MEMBER_CLASS",
                                  "VIPCARD_SUB",
                                  "MEMLEVEL_PDCLASS_DIS",
                                  "PTSALE_SUB",
                                  "PTSALE_MASTER",
                                  "MCH_ITEM",
                                  "LOC_KEY_MAP",
                                  "LOC_KEY_MAP_SUB",
                                  "MEMDIS_LEVEL",
                                  "POINT_SET",
                                  "GSALE_SUB",
                                  "GSALE_MASTER",
                                  "PGPROMOTION_SUB",
                                  "PGPROMOTION_MASTER",
                                  "SMARTCARD_DATA"})
            db_.execute(std::string("DELETE FROM ") + table);
        const std::string v = version;
        add("MCH_ITEM", "STORE_ID, MCH_IP, MCH_NO, MCH_NAME",
            {"S01", server_address(1), kMachine, "till" + v});
        add("MCH_ITEM", "STORE_ID, MCH_IP, MCH_NO, MCH_NAME", {"S02", "127.0.0.1/3099", kOtherMachine, "other" + v});
        // Three rows per table, keys numbered 1–3. For i = 2 the product is P2, "product 2" + v,
        // barcode 4710002.
        for (int i = 1; i <= 3; ++i) {
            const std::string n = std::to_string(i);
            add("PROD_ITEM", "PD_ITEMID, PD_ITEMNAME", {"C" + n, "class " + n + v});
            // Every product points at class C1, so classes C2 and C3 have no products.
            add("PRODUCT", "PROD_ID, PROD_NAME, PROD_BARCODE, PD_ITEMID, PSALE_PRICE, SALE_PRICE",
                {"P" + n, "product " + n + v, "471000" + n, "C1", Value(10), Value(12)});
            add("PROD_SALE", "PROD_ID, SAL_BARCODE, SAL_NAME, PACK_QTY, SAL_PRICE",
                {"P" + n, "PK" + n, "pack " + n + v, Value(6), Value(55)});
            add("EMPLOYEE", "EMPLOYEE_ID, EMPLOYEE_NAME, PASS_WD, CHK_CODE",
                {"E" + n, "clerk " + n + v, "pw" + n + v, "k" + n});
            // For i = 2: shift W2 from 02:00 to 12:00 with allowance 7.
            add("WRK_ITEM", "WRK_NO, WRK_NAME, WRK_ALOW, START_TIME, END_TIME, WORK_TIME",
                {"W" + n, "shift " + n + v, Value(5 + i), "0" + n + ":00", "1" + n + ":00", Value(8)});
            add("STR_PUBL", "ID_NO, STR_NAME, STR_VALUE, CHG_DATE",
                {"ID" + n, "parameter " + n + v, "value" + v, "2026/01/01"});
            // 2 * i - 1 gives months 01, 03 and 05 for i = 1..3. Prefixing "0" keeps two digits
            // only while the result stays below 10.
            add("INV_WORD", "YY, MM, INV_WORD", {"115", "0" + std::to_string(2 * i - 1), "A" + n});
            // For i = 2 the track is E2 with numbers 20001 to 20050, on kMachine.
            add("EINVOICE_WORD", "MCH_NO, EYY, EMM, EWORD, BG_NUM, ED_NUM, CHG_DATE, CHG_USER",
                {kMachine, "115", "0" + std::to_string(2 * i - 1), "E" + n, n + "0001", n + "0050", "2026/01/01",
                 "boss" + v});
            add("LOC_KEY_MAP", "ID_NO, PDC_NO, PDC_NAME, MEMO", {"K" + n, "P" + n, "key " + n + v, "memo" + v});
            // All three sub rows hang under key K1 and differ by PDC_NO.
            add("LOC_KEY_MAP_SUB", "ID_NO, PDC_NO, PDC_NAME, MEMO", {"K1", "P" + n, "sub " + n + v, "memo" + v});
            // Members V1–V3 are enabled ("False") and in class G1, which MEMBER_CLASS and
            // MEMDIS_LEVEL define below.
            add("MEMBER", "MEMBER_ID, MEMBER_NAME, CARD_ID, MEMBER_CLASSID, MOBILE_PHONE, DISABLE_FLAG, DISCOUNT",
                {"V" + n, "member " + n + v, "CARD" + n, "G1", "0912" + v, "False", Value(90)});
            add("VIPCARD_SUB", "MEMBER_ID, SUBCARD_ID, SUBCARD_MAN, REMARK",
                {"V" + n, "SUB" + n, "holder" + v, "r" + v});
            add("SMARTCARD_DATA", "MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN",
                {"V" + n, "PIN" + n, "2026/01/0" + n, "2026/02/0" + n, "Y"});
            // For i = 2: level 2 covers amounts 2000 to 2999 at discount 95.
            add("MEMDIS_LEVEL", "CLASS_ID, LEVEL_ID, LO_AMT, HI_AMT, I_DISCOUNT",
                {"G1", Value(i), Value(1000 * i), Value(1000 * i + 999), Value(95)});
        }
        // Rows that must not travel: another machine's track, a disabled member, a card that is not stopped.
        add("EINVOICE_WORD", "MCH_NO, EYY, EMM, EWORD, BG_NUM, ED_NUM, CHG_DATE, CHG_USER",
            {kOtherMachine, "115", "09", "X9", "1", "2", "2026/01/01", "boss"});
        add("MEMBER", "MEMBER_ID, MEMBER_NAME, CARD_ID, MEMBER_CLASSID, DISABLE_FLAG",
            {"V9", "gone", "CARD9", "G1", "True"});
        // The empty CHG_DATE is inserted as an empty string, not NULL; add() turns only "<null>"
        // into NULL.
        add("SMARTCARD_DATA", "MEMBER_ID, PIN_CODE, CR_DATE, CHG_DATE, STOP_YN", {"V9", "PIN9", "2026/01/09", "", "N"});
        // Outside the loop, so there is a single class row, G1.
        add("MEMBER_CLASS", "CLASS_ID, CLASS_NAME, IDIS", {"G1", "gold" + v, Value(95)});
        add("MEMLEVEL_PDCLASS_DIS", "MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK",
            {"G1", "C1", "class 1" + v, "90", "r" + v});
        add("MEMLEVEL_PDCLASS_DIS", "MEM_CLASSID, PD_CLASSID, PD_CLASSNAME, DISCOUNT, REMARK",
            {"G1", "C2", "class 2" + v, "85", "r" + v});
        add("POINT_SET", "INI_DATE, SAL_AMT, CHG_POINT, CHG_DATE, CHG_USER",
            {"2098/01/01", Value(100), Value(1), "2026/01/01", "boss" + v});
        add("POINT_SET", "INI_DATE, SAL_AMT, CHG_POINT, CHG_DATE, CHG_USER",
            {"2099/01/01", Value(200), Value(3), "2026/01/01", "boss" + v});
        // Bills current from 2000 to 2099: every transfer mode sends them.
        for (const char* bill : {"B1", "B2"}) {
            // B1 and B2 each get one master per promotion kind, and below two lines each, for
            // products P1 and P2.
            add("PSALE_MASTER", "MASTERBILLID, BILL_DATE, INI_DATE, END_DATE, REASON, OVER_AMT, BILL_TYPE",
                {bill, "2026/01/01", "2000/01/01", "2099/12/31", std::string("sale ") + bill + v, Value(0), "1"});
            add("GSALE_MASTER", "MASTERBILLID, BILL_DATE, INI_DATE, END_DATE, REASON, OVER_AMT, BILL_TYPE",
                {bill, "2026/01/01", "2000/01/01", "2099/12/31", std::string("gift ") + bill + v, Value(0), "1"});
            add("PTSALE_MASTER",
                "MASTERBILLID, BILL_DATE, PRO_ID, INI_DATE, END_DATE, PTSALE_QTY, PTSALE_PRICE, REMARK",
                {bill, "2026/01/01", "PR", "2000/01/01", "2099/12/31", Value(3), Value(100),
                 std::string("pick ") + bill + v});
            add("PGPROMOTION_MASTER", "MASTERBILLID, BILL_DATE, INI_DATE, END_DATE, PSALE_PRICE, REMARK",
                {bill, "2026/01/01", "2000/01/01", "2099/12/31", Value(50), std::string("combo ") + bill + v});
            // TEMPPRODID is the line number. The combo line's PROD_BARCODE repeats the product's
            // barcode, 4710001 or 4710002.
            for (const char* line : {"1", "2"}) {
                const std::string product = std::string("P") + line;
                add("PSALE_SUB", "MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME, PSALE_PRICE, STOP_SALE",
                    {bill, line, product, "promoted " + product + v, Value(9), "N"});
                add("GSALE_SUB", "MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME, PSALE_PRICE",
                    {bill, line, product, "gift " + product + v, Value(9)});
                add("PTSALE_SUB", "MASTERBILLID, TEMPPRODID, PROD_ID, PROD_NAME",
                    {bill, line, product, "any " + product + v});
                add("PGPROMOTION_SUB", "MASTERBILLID, TEMPPRODID, PROD_ID, PROD_BARCODE, P_QTY",
                    {bill, line, product, "471000" + std::string(line), Value(1)});
            }
        }
    }

    // What the head office queues for this machine after changing everything.
    void queue_every_change() {
        // For i = 1..3 this queues P1–P3 and V1–V3 as CHANGE for kMachine only.
        for (int i = 1; i <= 3; ++i) {
            add("PRODUCT_TEMP", "MCH_NO, PROD_ID, STATE", {kMachine, "P" + std::to_string(i), "CHANGE"});
            add("MEMBER_TEMP", "MCH_NO, MEMBER_ID, STATE", {kMachine, "V" + std::to_string(i), "CHANGE"});
        }
        // Six bill entries, B1 and B2 in each of three queues. TRAN_CODE "<null>" is stored as
        // NULL by add().
        for (const char* queue : {"PSALE_TEMP", "PTSALE_TEMP", "GSALE_TEMP"})
            for (const char* bill : {"B1", "B2"})
                add(queue, "MCH_NO, MASTERBILLID, STATE, TRAN_CODE", {kMachine, bill, "CHANGE", "<null>"});
    }

  private:
    transfer::Connection& db_;

    // columns is pasted verbatim and must name as many columns as there are values, in the same
    // order. Three values give "VALUES (:V0,:V1,:V2)" with parameters V0–V2.
    void add(const std::string& table, const std::string& columns, const std::vector<transfer::Value>& values) {
        std::string markers;
        transfer::Params params;
        for (size_t i = 0; i < values.size(); ++i) {
            // Only the first marker has no comma: i = 0 gives ":V0", i = 1 gives ",:V1".
            markers += (i ? ",:V" : ":V") + std::to_string(i);
            // Only a text value exactly "<null>" becomes NULL, matching how rows_of prints NULL;
            // an empty string stays empty.
            bool null = values[i].kind() == transfer::Value::Kind::Text && values[i].as_text() == "<null>";
            params.emplace_back("V" + std::to_string(i), null ? transfer::Value() : values[i]);
        }
        db_.execute("INSERT INTO " + table + " (" + columns + ") VALUES (" + markers + ")", params);
    }
};

}  // namespace zendrel_test
