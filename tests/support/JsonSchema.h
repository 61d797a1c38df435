/*
 * Walks the schema and the value together, one schema node at a time. Check starts CheckAt at the
 * root with an empty path. CheckAt handles each keyword of a node in turn and recurses into
 * members, array items and $defs entries, extending the path by "/key" or "/index". Every break is
 * added to one shared error list instead of stopping the walk, so one Check reports all the places
 * that break the schema. The only state is the root schema, which is read-only and is consulted
 * again for every $ref.
 */
#pragma once

// Checks a JSON value against a JSON Schema, for tests that hold the
// program's documents to the schema the repository publishes. Knows the
// keywords that schema uses: type, enum, required, properties,
// additionalProperties (false), items, minimum, pattern and $ref to
// "#/$defs/NAME". Another keyword fails the check, so that the schema
// cannot grow a rule this checker silently ignores.

#include <nlohmann/json.hpp>
#include <regex>
#include <string>
#include <vector>

namespace TestSupport {

class JsonSchema {
public:
    // The whole schema is kept, because $ref targets are looked up in its $defs at check time.
    explicit JsonSchema(nlohmann::json schema) : root(std::move(schema)) {}

    // The places where `value` breaks the schema, one text each; empty when
    // it holds to it.
    std::vector<std::string> Check(const nlohmann::json& value) const {
        std::vector<std::string> errors;
        CheckAt(root, value, "", errors);
        return errors;
    }

private:
    static bool HasType(const nlohmann::json& value, const std::string& type) {
        if (type == "object") return value.is_object();
        if (type == "array") return value.is_array();
        if (type == "string") return value.is_string();
        if (type == "boolean") return value.is_boolean();
        // "integer" needs an integer-typed JSON number, so 1.0 is rejected. "number" accepts both
        // integers and floats.
        if (type == "integer") return value.is_number_integer();
        if (type == "number") return value.is_number();
        if (type == "null") return value.is_null();
        // A type name outside this list matches nothing, so the schema's "type" is then reported
        // as a mismatch.
        return false;
    }

    void CheckAt(const nlohmann::json& schema, const nlohmann::json& value, const std::string& at,
                 std::vector<std::string>& errors) const {
        // The path is empty only at the root, and it is shown as "/". An example is "/a/1: not of
        // type integer" for the second item of member "a".
        const std::string where = at.empty() ? "/" : at;
        for (const auto& [keyword, rule] : schema.items()) {
            if (keyword == "$ref") {
                const std::string prefix = "#/$defs/";
                const std::string ref = rule.get<std::string>();
                if (ref.rfind(prefix, 0) != 0 ||
                    !root["$defs"].contains(ref.substr(prefix.size()))) {
                    errors.push_back(where + ": unknown $ref " + ref);
                    continue;
                }
                // The referenced definition is checked at the same path, as if its keywords stood
                // in this node.
                CheckAt(root["$defs"][ref.substr(prefix.size())], value, at, errors);
            } else if (keyword == "type") {
                if (!HasType(value, rule.get<std::string>())) {
                    errors.push_back(where + ": not of type " + rule.get<std::string>());
                    // A wrong type ends the check of this node, so its other keywords do not add
                    // follow-on errors about the wrong kind of value.
                    return;
                }
            } else if (keyword == "enum") {
                bool found = false;
                for (const nlohmann::json& allowed : rule) {
                    found = found || allowed == value;
                }
                if (!found) errors.push_back(where + ": " + value.dump() + " is not in the enum");
            } else if (keyword == "required") {
                for (const nlohmann::json& key : rule) {
                    // On a value that is not an object, every required key is reported as lacking.
                    if (!value.is_object() || !value.contains(key.get<std::string>())) {
                        errors.push_back(where + ": lacks " + key.get<std::string>());
                    }
                }
            } else if (keyword == "properties") {
                if (!value.is_object()) continue;
                for (const auto& [key, member] : value.items()) {
                    // Only members named in "properties" are checked here. Members not named are
                    // left to additionalProperties.
                    if (rule.contains(key)) CheckAt(rule[key], member, at + "/" + key, errors);
                }
            } else if (keyword == "additionalProperties") {
                if (!value.is_object()) continue;
                for (const auto& [key, member] : value.items()) {
                    if (schema.contains("properties") && schema["properties"].contains(key)) {
                        continue;
                    }
                    // Members named in the sibling "properties" never count as additional. A rule
                    // of false reports each other member, an object rule checks each of them, and
                    // true accepts them.
                    if (rule == false) {
                        errors.push_back(where + ": unexpected member " + key);
                    } else if (rule.is_object()) {
                        CheckAt(rule, member, at + "/" + key, errors);
                    }
                }
            } else if (keyword == "propertyNames") {
                if (!value.is_object()) continue;
                for (const auto& [key, member] : value.items()) {
                    // Each key is checked as a JSON string, at the member's own path.
                    CheckAt(rule, nlohmann::json(key), at + "/" + key, errors);
                }
            } else if (keyword == "items") {
                if (!value.is_array()) continue;
                for (size_t i = 0; i < value.size(); ++i) {
                    CheckAt(rule, value[i], at + "/" + std::to_string(i), errors);
                }
            } else if (keyword == "minimum") {
                // Values are compared as doubles, and only numbers are compared.
                if (value.is_number() && value.get<double>() < rule.get<double>()) {
                    errors.push_back(where + ": below " + rule.dump());
                }
            } else if (keyword == "pattern") {
                // regex_search matches anywhere in the string unless the pattern anchors itself.
                // The regex is compiled on every check.
                if (value.is_string() && !std::regex_search(value.get<std::string>(),
                                                            std::regex(rule.get<std::string>()))) {
                    errors.push_back(where + ": does not match " + rule.get<std::string>());
                }
            } else if (keyword == "$schema" || keyword == "$id" || keyword == "title" ||
                       keyword == "$defs" || keyword == "description") {
                // These keywords are annotations or definition holders, so they place no rule on
                // the value.
                continue;
            } else {
                // An unknown keyword is reported for each value it is met on, so a new schema rule
                // cannot pass unchecked.
                errors.push_back(where + ": the checker does not know the keyword " + keyword);
            }
        }
    }

    nlohmann::json root;
};

}  // namespace TestSupport
