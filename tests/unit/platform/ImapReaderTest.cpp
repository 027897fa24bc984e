/*
 * Feeds canned server bytes to ImapReader and raw header text to the mailtext functions, and
 * compares what comes out. The reader pulls bytes through a callback whenever it needs more, so
 * the tests choose how an answer is cut up and notice a read too many. Answers that break the
 * protocol must end in an exception of the right type, while the text and date functions report
 * bad input through their return value.
 */
#include "platform/linux/mail/ImapReader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/mail/MailHeaderText.h"

namespace velumo {
namespace {

// A server that sends `answer` in pieces of `piece` bytes, then nothing more.
ImapReader readerOf(const std::string& answer, size_t piece) {
    // The position is shared, so copies of the callback go on from the same place, and a const
    // lambda can still move it.
    auto at = std::make_shared<size_t>(0);
    return ImapReader([answer, piece, at](std::string& to) {
        // Neither handler of the refusal test catches a plain runtime_error, so a reader that asks
        // for more instead of refusing at once makes that test fail.
        if (*at >= answer.size()) throw std::runtime_error("no more");
        to += answer.substr(*at, piece);
        *at += piece;
    });
}

TEST(ImapReader, ResponsesAreReadWholeWhateverPiecesTheyComeIn) {
    // The {7} literal counts a, CR, LF, b, the parenthesis, the quote and c: its line break and
    // delimiters are data and must not end the list. The OK line ends in a bare LF, which has to
    // be accepted as well.
    const std::string answer =
        "* 12 FETCH (UID 7 FLAGS (\\Seen $Etiqueta) BODY[HEADER.FIELDS (DATE FROM)] {7}\r\n"
        "a\r\nb)\"c ENVELOPE (NIL \"dice \\\"hola\\\" \\\\ ya\" nil))\r\n"
        "* OK [UIDVALIDITY 3] listo\n"
        "* ESEARCH (TAG \"v2\") PARTIAL (1:4 1:3,10)\r\n"
        "+ sigue\r\n"
        "v1 NO [UNAVAILABLE] not today\r\n";
    // One byte at a time splits line ends and the literal across reads; the whole answer at once
    // leaves later responses in the buffer, to be kept for the following next().
    for (const size_t piece : {size_t(1), size_t(3), answer.size()}) {
        ImapReader reader = readerOf(answer, piece);
        const ImapResponse fetch = reader.next();
        EXPECT_EQ(fetch.kind, ImapResponse::Kind::untagged);
        EXPECT_TRUE(fetch.numbered);
        EXPECT_EQ(fetch.number, 12u);
        EXPECT_EQ(fetch.name, "FETCH");
        ASSERT_EQ(fetch.values.size(), 1u);
        const ImapValue& items = fetch.values[0];
        ASSERT_EQ(items.items.size(), 8u) << piece;
        EXPECT_EQ(items[1].number(), 7u);
        EXPECT_EQ(items[3][0].str(), "\\Seen");
        EXPECT_EQ(items[3][1].str(), "$Etiqueta");
        EXPECT_EQ(items[4].str(), "BODY[HEADER.FIELDS (DATE FROM)]");
        EXPECT_EQ(items[5].str(), "a\r\nb)\"c");
        EXPECT_EQ(items[6].str(), "ENVELOPE");
        EXPECT_EQ(items[7][0].kind, ImapValue::Kind::nil);
        EXPECT_EQ(items[7][1].str(), "dice \"hola\" \\ ya");
        EXPECT_EQ(items[7][2].kind, ImapValue::Kind::nil);  // "nil" too
        EXPECT_EQ(items[7][9].kind, ImapValue::Kind::nil);  // past the end

        const ImapResponse ok = reader.next();
        EXPECT_EQ(ok.name, "OK");
        EXPECT_EQ(ok.text, "[UIDVALIDITY 3] listo");
        const ImapResponse search = reader.next();
        EXPECT_EQ(search.name, "ESEARCH");
        ASSERT_EQ(search.values.size(), 3u);
        EXPECT_EQ(search.values[2][1].str(), "1:3,10");
        const ImapResponse more = reader.next();
        EXPECT_EQ(more.kind, ImapResponse::Kind::continuation);
        EXPECT_EQ(more.text, "sigue");
        const ImapResponse done = reader.next();
        EXPECT_EQ(done.kind, ImapResponse::Kind::tagged);
        EXPECT_EQ(done.tag, "v1");
        EXPECT_EQ(done.name, "NO");
        EXPECT_EQ(done.text, "[UNAVAILABLE] not today");
    }
}

TEST(ImapReader, WhatNoServerSendsIsRefusedWithoutWaitingForMore) {
    struct Case {
        std::string answer;
        // True where a well-formed size is over the limit (ImapTooLong), false where the answer
        // itself is malformed (ImapProtocolError). 99999999999 does not fit in 32 bits and counts
        // as malformed, not as too long.
        bool tooLong;
    } cases[] = {
        {"* 1 FETCH (BODY[] {2147483648}\r\n", true},
        {"* 1 FETCH (BODY[] {99999999999}\r\n", false},
        {"* 1 FETCH " + std::string(65, '(') + "\r\n", false},
        {"* 1 FETCH (ENVELOPE (\"partido\r\n\"))\r\n", false},
        {"* 1 FETCH (UID 1\r\n", false},
        {"* 99999999999 EXISTS\r\n", false},
        {"* 1 FETCH (BODY[HEADER\r\n", false},
        {"v1\r\n", false},
    };
    for (const auto& c : cases) {
        ImapReader reader = readerOf(c.answer, c.answer.size());
        // 8 << 20 is 8388608 bytes, so the literal of 2147483648 must be refused on its announced
        // size, before its content is asked for.
        reader.setLiteralLimit(8 << 20);
        try {
            reader.next();
            ADD_FAILURE() << c.answer;
        } catch (const ImapTooLong&) {
            EXPECT_TRUE(c.tooLong) << c.answer;
        } catch (const ImapProtocolError&) {
            EXPECT_FALSE(c.tooLong) << c.answer;
        }
    }
}

TEST(MailHeaderText, HeaderValuesInUtf8) {
    // In the folded line, CR LF and the space after them become one space, and so does the tab.
    // The 0x01 turns into a space too, next to the one already there, which is why two are
    // expected before the last word.
    const std::pair<std::string, std::string> cases[] = {
        {"Reuni\xC3\xB3n", "Reunión"},                        // raw UTF-8
        {"Reuni\xF3n \x80 \x93s\xED\x94", "Reunión € “sí”"},  // Windows-1252
        {"=?iso-8859-1?q?A=F1o_nuevo?=", "Año nuevo"},
        {"=?UTF-8?B?wr9RdcOpIHRhbD8=?=", "¿Qué tal?"},
        {"=?utf-8?q?Se=C3?= =?utf-8?q?=B1or?=", "Señor"},  // one character in two words
        {"=?utf-8?q?a?=  =?iso-8859-1?q?=F1?=", "añ"},     // the space between words goes
        {"x =?utf-8?q?a?= y", "x a y"},
        {"=?ISO-2022-JP?B?GyRCJUYlOSVIGyhC?=", "テスト"},  // through iconv
        {"=?utf-8*es?q?hola?=", "hola"},                   // RFC 2231 language
        {"=?x-desconocido?q?caf=E9?=", "café"},            // unknown: as raw bytes
        {"=?utf-8?x?nada?=", "=?utf-8?x?nada?="},          // not an encoded word
        {"l\xC3\xADnea\r\n doblada\tcon\x01 control", "línea doblada con  control"},
        {"", ""},
    };
    for (const auto& [raw, shown] : cases) EXPECT_EQ(mailtext::headerText(raw), shown) << raw;
}

TEST(MailHeaderText, DatesOfServersAndHeaders) {
    const double dec2 = 1764666000 * 1000.0;  // 2 December 2025, 09:00 UTC
    // The offset is subtracted to reach UTC: 10:00 at +0100 and 04:00 at -0500 are both 09:00.
    EXPECT_EQ(mailtext::imapDate("02-Dec-2025 10:00:00 +0100"), dec2);
    EXPECT_EQ(mailtext::imapDate(" 2-Dec-2025 04:00:00 -0500"), dec2);
    // 0 means no date, so the epoch itself cannot be told apart from a failure. 29 February is
    // refused because 2025 is not a leap year.
    for (const char* bad :
         {"", "02-Dec-2025", "32-Dec-2025 10:00:00 +0100", "02-Foo-2025 10:00:00 +0100",
          "02-Dec-2025 10:00 +0100", "01-Jan-1970 00:00:00 +0000", "29-Feb-2025 10:00:00 +0000"})
        EXPECT_EQ(mailtext::imapDate(bad), 0) << bad;

    // Header dates are read more loosely than IMAP ones: seconds may be absent, the year may have
    // two digits, and a time without a zone counts as UTC.
    for (const char* good : {"Tue, 2 Dec 2025 10:00:00 +0100", "2 Dec 2025 09:00 GMT",
                             "Tue, 02 Dec 25 04:00:00 EST", "Tue,  2 Dec 2025 09:00:00 +0000 (UTC)",
                             "Tue Dec  2 09:00:00 2025", "2 Dec 2025 09:00:00"})
        EXPECT_EQ(mailtext::headerDate(good), dec2) << good;
    for (const char* bad :
         {"", "mañana", "Mon, 32 Dec 2025 10:00:00 +0100", "2025-12-02 09:00:00",
          "Thu, 1 Jan 1970 00:00:00 +0000", "2 Dec 2025 25:00 +0100", "2 Dec 2025"})
        EXPECT_EQ(mailtext::headerDate(bad), 0) << bad;
}

TEST(MailHeaderText, ARefusalIsTheServersWordsAlone) {
    // The tag, the status word and a code in brackets are dropped, and the line may also start at
    // the status word. When no words remain the result is empty, without the Spanish lead-in. Long
    // text is cut: 300 letters give 200 and an ellipsis.
    const std::pair<std::string, std::string> cases[] = {
        {"a001 NO not today", "El servidor ha respondido: not today"},
        {"v3 BAD [CLIENTBUG] Mal hecho ", "El servidor ha respondido: Mal hecho"},
        {"NO [ALERT] Cuenta bloqueada", "El servidor ha respondido: Cuenta bloqueada"},
        {"* BYE Adi\xF3s", "El servidor ha respondido: Adiós"},
        {"a001 NO", ""},
        {"a001 NO [UNAVAILABLE]", ""},
        {"a1 NO " + std::string(300, 'z'),
         "El servidor ha respondido: " + std::string(200, 'z') + "…"},
    };
    for (const auto& [line, shown] : cases) EXPECT_EQ(mailtext::serverRefusal(line), shown) << line;
}

}  // namespace
}  // namespace velumo
