#pragma once

// A small table-driven harness for the Windows test programs, which run under
// Wine where Qt Test is not available. A test is a table of rows (each with a
// name) and a function that checks one row. A failed check prints its row, line
// and values and the row goes on; the program ends with "N passed, N failed"
// and exit code 1 when any row failed or when no row ran at all.

#include <cstdio>
#include <exception>
#include <string>
#include <type_traits>
#include <vector>

namespace wintest {

// Values as they appear in failure messages: text in double quotes, with
// escapes for everything that is not printable ASCII.
inline std::string Describe(const std::string &bytes)
{
    std::string text = "\"";
    for (const unsigned char c : bytes) {
        char escaped[8];
        if (c == '"' || c == '\\') {
            text += '\\';
            text += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\x%02X", c);
            text += escaped;
        }
    }
    return text + "\"";
}

inline std::string Describe(const std::wstring &wide)
{
    std::string text = "L\"";
    for (const wchar_t c : wide) {
        char escaped[12];
        if (c == L'"' || c == L'\\') {
            text += '\\';
            text += char(c);
        } else if (c >= 0x20 && c < 0x7F) {
            text += char(c);
        } else {
            std::snprintf(escaped, sizeof escaped, "\\u%04X", unsigned(c));
            text += escaped;
        }
    }
    return text + "\"";
}

inline std::string Describe(const char *bytes)
{
    return Describe(std::string(bytes));
}

inline std::string Describe(const wchar_t *wide)
{
    return Describe(std::wstring(wide));
}

inline std::string Describe(bool value)
{
    return value ? "true" : "false";
}

template <typename T, std::enable_if_t<std::is_arithmetic_v<T>, int> = 0> std::string Describe(T value)
{
    return std::to_string(value);
}

template <typename T> std::string Describe(const std::vector<T> &values)
{
    std::string text = "[";
    for (std::size_t i = 0; i < values.size(); ++i)
        text += (i ? ", " : "") + Describe(values[i]);
    return text + "]";
}

// The checks of one row. Each returns whether it held, so that a row can stop
// early when what follows makes no sense without it.
class Check
{
public:
    explicit Check(std::string where)
        : m_where(std::move(where))
    {
    }

    bool that(bool condition, const char *expression, const char *file, int line)
    {
        if (!condition)
            fail(std::string("not true: ") + expression, file, line);
        return condition;
    }

    template <typename Actual, typename Expected>
    bool equal(const Actual &actual, const Expected &expected, const char *actualText, const char *expectedText,
               const char *file, int line)
    {
        if (actual == expected)
            return true;
        fail(std::string(actualText) + " == " + expectedText + "\n    actual:   " + Describe(actual) +
                 "\n    expected: " + Describe(expected),
             file, line);
        return false;
    }

    void fail(const std::string &message, const char *file, int line)
    {
        m_failed = true;
        std::fprintf(stdout, "FAIL %s: %s:%d: %s\n", m_where.c_str(), file, line, message.c_str());
        std::fflush(stdout);
    }

    bool failed() const { return m_failed; }

private:
    std::string m_where;
    bool m_failed = false;
};

#define CHECK(check, condition) (check).that((condition), #condition, __FILE__, __LINE__)
#define CHECK_EQUAL(check, actual, expected) (check).equal((actual), (expected), #actual, #expected, __FILE__, __LINE__)
#define FAIL(check, message) (check).fail((message), __FILE__, __LINE__)

class Runner
{
public:
    explicit Runner(std::string program)
        : m_program(std::move(program))
    {
    }

    // Runs body once per row; rows need a std::string member called name.
    template <typename Row, typename Body> void table(const std::string &test, const std::vector<Row> &rows, Body body)
    {
        int failedRows = 0;
        for (const Row &row : rows) {
            Check check(row.name.empty() ? test : test + "[" + row.name + "]");
            try {
                body(check, row);
            } catch (const std::exception &error) {
                check.fail(std::string("exception: ") + error.what(), __FILE__, __LINE__);
            }
            if (check.failed())
                ++failedRows;
        }
        m_failed += failedRows;
        m_passed += int(rows.size()) - failedRows;
        std::fprintf(stdout, "%s %s (%d of %d rows passed)\n", failedRows ? "FAIL" : "PASS", test.c_str(),
                     int(rows.size()) - failedRows, int(rows.size()));
        std::fflush(stdout);
    }

    // A test that is a single case rather than a table.
    template <typename Body> void single(const std::string &test, Body body)
    {
        struct Row
        {
            std::string name;
        };
        table<Row>(test, {{""}}, [&body](Check &check, const Row &) { body(check); });
    }

    // The closing line and the exit code of the program.
    int finish() const
    {
        std::fprintf(stdout, "%s: %d passed, %d failed\n", m_program.c_str(), m_passed, m_failed);
        if (m_passed + m_failed == 0)
            std::fprintf(stdout, "%s: no test row ran\n", m_program.c_str());
        std::fflush(stdout);
        return m_failed == 0 && m_passed > 0 ? 0 : 1;
    }

private:
    std::string m_program;
    int m_passed = 0;
    int m_failed = 0;
};

} // namespace wintest
