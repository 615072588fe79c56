// The description of one way in which an instance breaks a schema.
#ifndef JSONSCHEMA_VIOLATION_H_
#define JSONSCHEMA_VIOLATION_H_

#include <string>

namespace jsonschema {

struct Violation {
  std::string message;            // names the broken rule and the offending value
  std::string keyword;            // the keyword that failed ("false" for the false schema)
  std::string schema_location;    // JSON pointer of the keyword along the evaluation path
  std::string schema_value;       // the keyword's value in the schema, as compact JSON
  std::string instance_location;  // JSON pointer of the offending value in the instance
  std::string instance_value;     // the offending value, as compact JSON (shortened)

  // One line holding all of the above.
  std::string to_string() const;
};

}  // namespace jsonschema

#endif  // JSONSCHEMA_VIOLATION_H_
