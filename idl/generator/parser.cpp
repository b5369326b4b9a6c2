// The definition's grammar, a subset of the usual IDL:
//
//   file      := item*
//   item      := 'import' STRING ';'
//              | 'interface' NAME ';'                                  a forward declaration
//              | 'typedef' 'enum' NAME '{' member (',' member)* '}' NAME ';'
//              | 'typedef' 'struct' NAME '{' (type NAME ('[' NUMBER ']')? ';')* '}' NAME ';'
//              | attributes 'interface' NAME ':' NAME '{' method* '}' ';'
//              | attributes 'library' NAME '{' libitem* '}' ';'
//   member    := NAME '=' (NUMBER | CHARS)                  CHARS: four characters, first lowest
//   method    := 'HRESULT' NAME '(' (param (',' param)*)? ')' ';'
//   param     := '[' ('in' | 'out' | 'unique') (',' ...)* ']' type NAME
//   type      := ('unsigned' ('int' | 'long' | '__int64') | NAME) '*'*
//   libitem   := 'importlib' '(' STRING ')' ';'
//              | attributes 'coclass' NAME '{' (('[' 'default' ']')? 'interface' NAME ';')* '}' ';'
//   attributes:= '[' NAME ('(' raw text ')')? (',' ...)* ']'
// Comments are // to the end of the line and /* ... */.
#include <cctype>
#include <map>
#include <stdexcept>

#include "idl/generator/model.h"

namespace tsidl {
namespace {

// Turns the text of an interface definition into a filled Definition and stops at the first
// mistake. The lexer cuts the text into tokens and counts lines; the parser holds one token of
// lookahead and descends through the grammar, leaving the token after a construct as the current
// one. Finished enumerations, records and interfaces are appended to the Definition, and type
// names are resolved against it while reading, so a type must be declared above its first use.
// Mistakes travel as ParseError up to Parse, which turns them into a message and a false result.
struct Token {
  enum Kind { kName, kNumber, kChars, kString, kPunct, kEnd } kind = kEnd;
  std::string text;
  int line = 0;
};

// Puts the line into the message itself, so Parse only has to prepend the source name. It is the
// one exception type Parse catches.
class ParseError : public std::runtime_error {
 public:
  ParseError(int line, const std::string& what)
      : std::runtime_error("line " + std::to_string(line) + ": " + what) {}
};

class Lexer {
 public:
  explicit Lexer(const std::string& text) : text_(text) {}

  // At the end of the text it returns the default token, whose kind is kEnd, and keeps doing so on
  // further calls.
  Token Next() {
    SkipBlanks();
    Token token;
    // Taken after the blanks are skipped, so that the line is the token's own and not that of the
    // previous one.
    token.line = line_;
    if (pos_ >= text_.size()) return token;
    char c = text_[pos_];
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_') {
      size_t start = pos_;
      while (pos_ < text_.size() &&
             (std::isalnum(static_cast<unsigned char>(text_[pos_])) || text_[pos_] == '_')) {
        ++pos_;
      }
      token.kind = Token::kName;
      token.text = text_.substr(start, pos_ - start);
    } else if (std::isdigit(static_cast<unsigned char>(c))) {
      // Letters are taken in as well, which keeps 0x1F in one token. 12ab also becomes one token,
      // and Number rejects it.
      size_t start = pos_;
      while (pos_ < text_.size() && std::isalnum(static_cast<unsigned char>(text_[pos_]))) ++pos_;
      token.kind = Token::kNumber;
      token.text = text_.substr(start, pos_ - start);
    } else if (c == '\'' || c == '"') {
      // There are no escapes: the text ends at the next quote of the same kind, and that quote
      // must be on the same line. The token's text leaves the quotes out.
      size_t end = text_.find(c, pos_ + 1);
      if (end == std::string::npos || text_.find('\n', pos_) < end) {
        throw ParseError(line_, "unterminated quoted text");
      }
      token.kind = c == '\'' ? Token::kChars : Token::kString;
      token.text = text_.substr(pos_ + 1, end - pos_ - 1);
      pos_ = end + 1;
    } else if (std::string("[](){};,:*=").find(c) != std::string::npos) {
      token.kind = Token::kPunct;
      token.text = std::string(1, c);
      ++pos_;
    } else {
      throw ParseError(line_, std::string("unexpected character '") + c + "'");
    }
    return token;
  }

  // Everything up to the next ')' (not consumed), trimmed: the text of an attribute's argument.
  std::string RawUntilParen() {
    // Must be called while the parser's current token is the '(': pos_ then stands right behind
    // it. Reading raw text is needed because arguments such as 1.0 or a uuid hold '.' and '-',
    // which Next refuses.
    size_t end = text_.find(')', pos_);
    if (end == std::string::npos) throw ParseError(line_, "missing ')'");
    std::string raw = text_.substr(pos_, end - pos_);
    // The skipped text bypasses SkipBlanks, so its line breaks are counted here to keep later
    // error lines right.
    for (char c : raw) line_ += c == '\n';
    pos_ = end;
    size_t first = raw.find_first_not_of(" \t\n");
    size_t last = raw.find_last_not_of(" \t\n");
    // An argument that is empty or all blanks gives an empty string; `last` is meaningful only
    // when `first` was found.
    return first == std::string::npos ? "" : raw.substr(first, last - first + 1);
  }

 private:
  void SkipBlanks() {
    while (pos_ < text_.size()) {
      char c = text_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (std::isspace(static_cast<unsigned char>(c))) {
        ++pos_;
      } else if (text_.compare(pos_, 2, "//") == 0) {
        while (pos_ < text_.size() && text_[pos_] != '\n') ++pos_;
      } else if (text_.compare(pos_, 2, "/*") == 0) {
        size_t end = text_.find("*/", pos_ + 2);
        if (end == std::string::npos) throw ParseError(line_, "unterminated comment");
        for (size_t i = pos_; i < end; ++i) line_ += text_[i] == '\n';
        pos_ = end + 2;
      } else {
        break;
      }
    }
  }

  // A reference, not a copy: the text must outlive the lexer. Parse meets this, as its parser is
  // gone before it returns.
  const std::string& text_;
  size_t pos_ = 0;
  int line_ = 1;
};

using Attributes = std::map<std::string, std::string>;

class Parser {
 public:
  // Loads the first token, because the parsing methods expect the token they start with to be
  // current already.
  Parser(const std::string& text, Definition& definition) : lexer_(text), def_(definition) {
    Advance();
  }

  // Forward declarations can be checked only after the last item, since the definition may come
  // anywhere later. Names that InterfaceDefinition itself put on the list pass, because it also
  // stores the interface.
  void File() {
    while (token_.kind != Token::kEnd) Item();
    if (def_.library.name.empty()) Fail("no library");
    for (const auto& name : def_.forwardInterfaces) {
      if (!def_.FindInterface(name)) Fail("interface " + name + " declared but never defined");
    }
  }

 private:
  // Reports the line of the current token. When a check fails after its name was consumed, that is
  // the line of the token following the name.
  [[noreturn]] void Fail(const std::string& what) { throw ParseError(token_.line, what); }

  void Advance() { token_ = lexer_.Next(); }
  // Quoted text and numbers do not match, so the string "import" is not mistaken for the keyword.
  // The end token matches nothing, and loops that wait for '}' therefore end with an error from
  // the next read.
  bool Is(const char* text) const {
    return (token_.kind == Token::kName || token_.kind == Token::kPunct) && token_.text == text;
  }
  void Expect(const char* text) {
    if (!Is(text)) Fail(std::string("expected '") + text + "', found '" + token_.text + "'");
    Advance();
  }
  // Keywords are ordinary names to the lexer, so this accepts them too; callers that care about
  // one compare the result or use Is first.
  std::string Name() {
    if (token_.kind != Token::kName) Fail("expected a name, found '" + token_.text + "'");
    std::string name = token_.text;
    Advance();
    return name;
  }
  std::string String() {
    if (token_.kind != Token::kString) Fail("expected a quoted text");
    std::string text = token_.text;
    Advance();
    return text;
  }
  int64_t Number() {
    if (token_.kind == Token::kChars) {
      if (token_.text.size() != 4) Fail("a character constant has four characters");
      int64_t value = 0;
      // Goes from the last character to the first, so the first ends up in the lowest byte: 'ABCD'
      // gives 0x44434241.
      for (int i = 3; i >= 0; --i) value = value * 256 + static_cast<unsigned char>(token_.text[i]);
      Advance();
      return value;
    }
    if (token_.kind != Token::kNumber) Fail("expected a number");
    size_t used = 0;
    int64_t value = 0;
    try {
      // Base 0 lets the prefix choose: 0x10 is 16, 010 is octal 8 and 10 is ten.
      value = std::stoll(token_.text, &used, 0);
    } catch (const std::exception&) {
      // Reached when no digits can be converted or the value does not fit 64 bits. Fail runs
      // outside the try block, so its ParseError is not caught again here.
      Fail("bad number '" + token_.text + "'");
    }
    // stoll stops quietly at the first character it cannot use: for 12ab `used` is 2 while the
    // token has 4 characters.
    if (used != token_.text.size()) Fail("bad number '" + token_.text + "'");
    Advance();
    return value;
  }

  // Needs at least one attribute, as a name is read before ']' is looked for. An attribute without
  // an argument is stored with an empty value, so callers test for its presence with count or
  // find.
  Attributes AttributeList() {
    Attributes attributes;
    Expect("[");
    for (;;) {
      std::string name = Name();
      std::string value;
      if (Is("(")) {
        value = lexer_.RawUntilParen();
        Advance();  // the ')' is next
        Expect(")");
      }
      if (!attributes.emplace(name, value).second) Fail("attribute " + name + " given twice");
      if (Is("]")) break;
      Expect(",");
    }
    Expect("]");
    return attributes;
  }

  // Accepts the bare form only, without braces: 8-4-4-4-12 hexadecimal digits, which puts the
  // dashes at positions 8, 13, 18 and 23.
  static bool IsUuid(const std::string& text) {
    if (text.size() != 36) return false;
    for (size_t i = 0; i < text.size(); ++i) {
      bool dash = i == 8 || i == 13 || i == 18 || i == 23;
      if (dash ? text[i] != '-' : !std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    }
    return true;
  }
  std::string Uuid(const Attributes& attributes) {
    auto it = attributes.find("uuid");
    if (it == attributes.end() || !IsUuid(it->second)) Fail("missing or malformed uuid");
    std::string text = it->second;
    // Upper case gives the stored ids a single spelling, however the definition writes them.
    for (auto& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
  }

  void Item() {
    if (Is("import")) {
      Advance();
      // The name of the imported file is checked for its form and dropped; the file is not opened,
      // so its types are not made known.
      String();
      Expect(";");
    } else if (Is("interface")) {
      Advance();
      std::string name = Name();
      Expect(";");
      def_.forwardInterfaces.push_back(name);
    } else if (Is("typedef")) {
      Advance();
      if (Is("enum")) {
        EnumDefinition();
      } else if (Is("struct")) {
        RecordDefinition();
      } else {
        Fail("only enum and struct typedefs are known");
      }
    } else if (Is("[")) {
      // The attributes come before the keyword that tells what they belong to, so they are
      // collected first and then handed on.
      Attributes attributes = AttributeList();
      if (Is("interface")) {
        InterfaceDefinition(attributes);
      } else if (Is("library")) {
        LibraryDefinition(attributes);
      } else {
        Fail("expected interface or library after attributes");
      }
    } else {
      Fail("unexpected '" + token_.text + "'");
    }
  }

  // Covers built-in types, enumerations, records and interfaces declared so far, since Lookup
  // searches them all.
  void CheckNewName(const std::string& name) {
    BaseType type;
    if (def_.Lookup(name, type)) Fail(name + " is already declared");
  }

  void EnumDefinition() {
    Expect("enum");
    Enum e;
    e.name = Name();
    CheckNewName(e.name);
    Expect("{");
    for (;;) {
      EnumMember member;
      member.name = Name();
      Expect("=");
      member.value = Number();
      // Accepts both the signed and the unsigned 32-bit range. The upper half is then folded to
      // the signed value with the same bits: 0xFFFFFFFF becomes -1, 0x80000000 becomes
      // -2147483648.
      if (member.value < INT32_MIN || member.value > UINT32_MAX) Fail("value out of range");
      if (member.value > INT32_MAX) member.value -= (int64_t{1} << 32);
      e.members.push_back(member);
      if (Is("}")) break;
      Expect(",");
    }
    Expect("}");
    if (Name() != e.name) Fail("the typedef name must repeat the enum's name");
    Expect(";");
    def_.enums.push_back(e);
  }

  TypeRef Type() {
    TypeRef type;
    if (Is("unsigned")) {
      Advance();
      std::string rest = Name();
      if (rest != "int" && rest != "long" && rest != "__int64") Fail("unknown unsigned type");
      type.name = "unsigned " + rest;
    } else {
      type.name = Name();
    }
    BaseType base;
    // Only the existence of the name matters here; callers that need size or kind look the name up
    // again.
    if (!def_.Lookup(type.name, base)) Fail("unknown type " + type.name);
    while (Is("*")) {
      Advance();
      ++type.pointers;
    }
    return type;
  }

  void RecordDefinition() {
    Expect("struct");
    Record record;
    record.name = Name();
    CheckNewName(record.name);
    Expect("{");
    while (!Is("}")) {
      Field field;
      field.type = Type();
      BaseType base;
      def_.Lookup(field.type.name, base);
      // An interface name is refused even without a '*'. BSTR and VARIANT fields pass, being base
      // types of their own.
      if (field.type.pointers != 0 || base.kind == BaseKind::kInterface) {
        Fail("record fields hold values only");
      }
      field.name = Name();
      if (Is("[")) {
        Advance();
        int64_t count = Number();
        if (count <= 0 || count > 65536) Fail("bad array size");
        field.arrayCount = static_cast<size_t>(count);
        Expect("]");
      }
      Expect(";");
      // Natural alignment.
      size_t count = field.arrayCount ? field.arrayCount : 1;
      // Rounds the size so far up to the field's alignment, which becomes its offset. With int,
      // unsigned __int64 and wchar_t[3], the offsets are 0, 8 and 16 and the size reaches 22. The
      // division needs a nonzero alignment, which the types Lookup returns have.
      record.size = (record.size + base.alignment - 1) / base.alignment * base.alignment;
      field.offset = record.size;
      record.size += base.size * count;
      record.alignment = std::max(record.alignment, base.alignment);
      record.fields.push_back(field);
    }
    Expect("}");
    if (record.fields.empty()) Fail("empty record");
    // Pads the end so that consecutive records in an array stay aligned: the 22 bytes of the
    // example above, with alignment 8, become 24.
    record.size = (record.size + record.alignment - 1) / record.alignment * record.alignment;
    if (Name() != record.name) Fail("the typedef name must repeat the struct's name");
    Expect(";");
    // Stored only when complete, so a record cannot contain itself: inside its own braces its name
    // is still unknown to Type.
    def_.records.push_back(record);
  }

  Param Parameter() {
    Param param;
    Attributes attributes = AttributeList();
    for (const auto& [name, value] : attributes) {
      if (name == "in") {
        param.in = true;
      } else if (name == "out") {
        param.out = true;
      } else if (name == "unique") {
        param.unique = true;
      } else {
        Fail("unknown parameter attribute " + name);
      }
    }
    if (!param.in && !param.out) Fail("a parameter is in, out or both");
    param.type = Type();
    param.name = Name();
    // The shapes the generator marshals.
    BaseType base;
    def_.Lookup(param.type.name, base);
    const bool isInterface = base.kind == BaseKind::kInterface;
    const int p = param.type.pointers;
    bool ok;
    if (param.in && !param.out) {
      // An input interface is passed as a single pointer. Other types go by value or through one
      // pointer, except BSTR, which goes by value only.
      ok = isInterface ? p == 1 : (p == 0 || (p == 1 && base.kind != BaseKind::kBstr));
    } else if (param.out && !param.in) {
      // An output needs one level more than the value itself: long* for a long, but IUnknown** for
      // an interface pointer.
      ok = p == (isInterface ? 2 : 1);
    } else {
      ok = !isInterface && p == 1;
    }
    // `unique` is left for pure inputs with exactly one pointer to something other than an
    // interface.
    if (param.unique && (param.out || isInterface || p != 1)) {
      ok = false;
    }
    if (!ok) Fail("parameter " + param.name + ": this form is not marshalled");
    return param;
  }

  void InterfaceDefinition(const Attributes& attributes) {
    Expect("interface");
    Interface iface;
    iface.name = Name();
    iface.uuid = Uuid(attributes);
    if (!attributes.count("object")) Fail("interfaces are object interfaces");
    if (def_.FindInterface(iface.name)) Fail(iface.name + " defined twice");
    Expect(":");
    iface.base = Name();
    if (iface.base != "IUnknown") Fail("interfaces derive from IUnknown");
    // Known from here on, so that its own methods may name it.
    bool forward = false;
    // Lookup finds interfaces through this list alone, so the name must be on it before the
    // methods are read. The search avoids a second entry after a forward declaration.
    for (const auto& name : def_.forwardInterfaces) forward = forward || name == iface.name;
    if (!forward) def_.forwardInterfaces.push_back(iface.name);
    Expect("{");
    while (!Is("}")) {
      Method method;
      if (Name() != "HRESULT") Fail("methods return HRESULT");
      method.name = Name();
      Expect("(");
      if (Is("void")) {
        Advance();
      } else if (!Is(")")) {
        for (;;) {
          method.params.push_back(Parameter());
          if (Is(")")) break;
          Expect(",");
        }
      }
      Expect(")");
      Expect(";");
      iface.methods.push_back(method);
    }
    Expect("}");
    Expect(";");
    def_.interfaces.push_back(iface);
  }

  void LibraryDefinition(const Attributes& attributes) {
    Expect("library");
    // A nonempty name is the sign that a library was read; File relies on the same sign at the
    // end. The library is filled in place rather than appended when complete.
    if (!def_.library.name.empty()) Fail("one library per definition");
    Library& library = def_.library;
    library.name = Name();
    library.uuid = Uuid(attributes);
    auto version = attributes.find("version");
    // Both numbers are required: "1.0" gives major 1 and minor 0, while "1" alone converts one
    // number and fails.
    if (version == attributes.end() ||
        std::sscanf(version->second.c_str(), "%d.%d", &library.major, &library.minor) != 2) {
      Fail("the library needs version(major.minor)");
    }
    Expect("{");
    while (!Is("}")) {
      if (Is("importlib")) {
        Advance();
        Expect("(");
        library.importedLibraries.push_back(String());
        Expect(")");
        Expect(";");
        continue;
      }
      Attributes classAttributes = AttributeList();
      Expect("coclass");
      Coclass coclass;
      coclass.name = Name();
      coclass.uuid = Uuid(classAttributes);
      Expect("{");
      while (!Is("}")) {
        bool isDefault = false;
        if (Is("[")) {
          Attributes a = AttributeList();
          isDefault = a.count("default") > 0;
        }
        Expect("interface");
        std::string name = Name();
        // A forward declaration is not enough here; the interface's body must stand above the
        // library.
        if (!def_.FindInterface(name)) Fail("unknown interface " + name);
        coclass.interfaces.push_back(name);
        // If several interfaces are marked, the last one wins; with none marked the name stays
        // empty.
        if (isDefault) coclass.defaultInterface = name;
        Expect(";");
      }
      Expect("}");
      Expect(";");
      library.coclasses.push_back(coclass);
    }
    Expect("}");
    Expect(";");
  }

  Lexer lexer_;
  Definition& def_;
  Token token_;
};

// Built on first use and then shared. Sizes and alignments feed the record layout, so they must
// match the C++ types: pointers take 8 bytes and WCHAR takes 2.
const std::map<std::string, BaseType>& BuiltinTypes() {
  static const std::map<std::string, BaseType> types = {
      {"int", {BaseKind::kScalar, "INT", "INT", 4, 4}},
      {"long", {BaseKind::kScalar, "LONG", "I4", 4, 4}},
      {"unsigned int", {BaseKind::kScalar, "UINT", "UINT", 4, 4}},
      {"unsigned long", {BaseKind::kScalar, "ULONG", "UI4", 4, 4}},
      {"unsigned __int64", {BaseKind::kScalar, "ULONGLONG", "UI8", 8, 8}},
      {"float", {BaseKind::kScalar, "FLOAT", "R4", 4, 4}},
      {"wchar_t", {BaseKind::kScalar, "WCHAR", "UI2", 2, 2}},
      {"BSTR", {BaseKind::kBstr, "BSTR", "BSTR", 8, 8}},
      {"VARIANT", {BaseKind::kVariant, "VARIANT", "VARIANT", 24, 8}},
      {"IUnknown", {BaseKind::kInterface, "IUnknown", "UNKNOWN", 8, 8}},
  };
  return types;
}

}  // namespace

// Built-in names win over declared ones. On failure `type` is left as it was.
bool Definition::Lookup(const std::string& name, BaseType& type) const {
  auto builtin = BuiltinTypes().find(name);
  if (builtin != BuiltinTypes().end()) {
    type = builtin->second;
    return true;
  }
  for (const auto& e : enums) {
    if (e.name == name) {
      type = {BaseKind::kEnum, name, name, 4, 4};
      return true;
    }
  }
  if (const Record* record = FindRecord(name)) {
    // Size and alignment are copied from the finished layout, which is how nested records are laid
    // out correctly.
    type = {BaseKind::kRecord, name, name, record->size, record->alignment};
    return true;
  }
  for (const auto& forward : forwardInterfaces) {
    if (forward == name) {
      // The list holds defined interfaces as well as forward ones, so one search serves both. The
      // size is that of a pointer to the interface.
      type = {BaseKind::kInterface, name, name, 8, 8};
      return true;
    }
  }
  return false;
}

// The pointer leads into the vector and is good only until another record is added.
const Record* Definition::FindRecord(const std::string& name) const {
  for (const auto& record : records) {
    if (record.name == name) return &record;
  }
  return nullptr;
}

const Interface* Definition::FindInterface(const std::string& name) const {
  for (const auto& iface : interfaces) {
    if (iface.name == name) return &iface;
  }
  return nullptr;
}

// On failure `definition` keeps whatever was read before the mistake, so callers should use it
// only after true.
bool Parse(const std::string& text, const std::string& sourceName, Definition& definition,
           std::string& error) {
  // Starts from an empty definition, so nothing from an earlier call mixes in or trips the
  // duplicate checks.
  definition = Definition{};
  definition.sourceName = sourceName;
  try {
    Parser(text, definition).File();
    return true;
  } catch (const ParseError& e) {
    error = sourceName + ": " + e.what();
    return false;
  }
}

}  // namespace tsidl
