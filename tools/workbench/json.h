// SPDX-License-Identifier: GPL-2.0-or-later
#pragma once
// A small JSON value: what the workbench's requests and answers need, parsed
// strictly (a body that is not JSON is refused, never guessed at).

#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

class Json {
public:
    using Array = std::vector<Json>;
    using Object = std::map<std::string, Json>;

    Json() = default;  // null
    Json(std::nullptr_t) {}
    Json(bool b) : _v(b) {}
    Json(int n) : _v(double(n)) {}
    Json(long n) : _v(double(n)) {}
    Json(long long n) : _v(double(n)) {}
    Json(double n) : _v(n) {}
    Json(const char* s) : _v(std::string(s)) {}
    Json(std::string s) : _v(std::move(s)) {}
    Json(Array a) : _v(std::move(a)) {}
    Json(Object o) : _v(std::move(o)) {}

    bool isNull() const { return std::holds_alternative<std::nullptr_t>(_v); }
    bool isBool() const { return std::holds_alternative<bool>(_v); }
    bool isNumber() const { return std::holds_alternative<double>(_v); }
    bool isString() const { return std::holds_alternative<std::string>(_v); }
    bool isArray() const { return std::holds_alternative<Array>(_v); }
    bool isObject() const { return std::holds_alternative<Object>(_v); }

    // PRECONDITION: of that kind; else std::bad_variant_access.
    bool boolean() const { return std::get<bool>(_v); }
    double number() const { return std::get<double>(_v); }
    const std::string& string() const { return std::get<std::string>(_v); }
    const Array& array() const { return std::get<Array>(_v); }
    Array& array() { return std::get<Array>(_v); }
    const Object& object() const { return std::get<Object>(_v); }
    Object& object() { return std::get<Object>(_v); }

    // A member of an object, null when absent or when this is no object.
    const Json& operator[](const std::string& key) const;
    // PRECONDITION: an object (a null becomes one).
    Json& operator[](const std::string& key);

    std::string dump() const;
    // Throws JsonError on anything but one whole JSON text.
    static Json parse(const std::string& text);

private:
    std::variant<std::nullptr_t, bool, double, std::string, Array, Object> _v;
};

struct JsonError : std::runtime_error {
    using std::runtime_error::runtime_error;
};
