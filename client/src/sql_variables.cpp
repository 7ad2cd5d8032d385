// Connection variables: CREATE, DROP and SET VARIABLE, and the names of a text that stand
// for a variable.
#include "client/src/sql_translator_p.h"

namespace qdbclient::sql::detail {

// Whether the name at `i` stands where a connection variable could: in an expression,
// not qualified, not an alias, function or assignment target.
const SqlType *Translator::variableAt(std::size_t i, std::size_t begin, std::size_t end)
{
    if (!variables_ || !isIdent(toks_[i]))
        return nullptr;
    if (insertColumns_.first != npos && i > insertColumns_.first && i < insertColumns_.second)
        return nullptr;
    std::size_t p = prevSig(i, begin);
    std::size_t n = nextSig(i + 1, end);
    if (p != npos && (isPunct(toks_[p], ".") || isKeyword(toks_[p], "as")))
        return nullptr;
    if (n < end && (isPunct(toks_[n], ".") || isPunct(toks_[n], "(")))
        return nullptr;
    // UPDATE ... SET column = ...: the column keeps its meaning.
    if (n < end && isOp(toks_[n], "=") && p != npos && (isKeyword(toks_[p], "set") || isPunct(toks_[p], ",")) &&
        t_.kind == StatementKind::Update)
        return nullptr;
    return cat_.variable(lowerAscii(identifierName(toks_[i])));
}

std::string Translator::variableName(std::size_t &i, std::size_t end)
{
    std::size_t n = nextSig(i, end);
    if (n >= end || !isIdent(toks_[n]))
        syntax("a variable name is needed");
    i = n + 1;
    return lowerAscii(identifierName(toks_[n]));
}

Translation Translator::createVariable(std::size_t at, std::size_t end)
{
    t_.kind = StatementKind::Variable;
    t_.action = Action::CreateVariable;
    t_.variable = variableName(at, end);
    t_.variableType = parseVariableType(toks_, at, end);
    return std::move(t_);
}

Translation Translator::dropVariable(std::size_t at, std::size_t end)
{
    t_.kind = StatementKind::Variable;
    t_.action = Action::DropVariable;
    t_.variable = variableName(at, end);
    std::size_t n = nextSig(at, end);
    if (n < end)
        syntax("unexpected '" + std::string(toks_[n].text) + "' after DROP VARIABLE");
    return std::move(t_);
}

Translation Translator::setVariable(const std::string &name, const SqlType &type, std::size_t at, std::size_t end)
{
    t_.kind = StatementKind::Variable;
    t_.action = Action::SetVariable;
    t_.variable = name;
    t_.variableType = type;
    std::vector<std::size_t> sig;
    for (std::size_t k = at; k < end; ++k)
        if (!isTrivia(toks_[k]))
            sig.push_back(k);
    if (sig.empty())
        syntax("SET needs a value");
    // Assigning and appending a host value to a long value is done here, so that the
    // value already held does not travel to the server and back for every piece.
    bool local = type.oid == oid::Bytea || type.oid == oid::Text || (type.oid == oid::Varchar && type.modifier < 0);
    if (local && sig.size() == 1 && toks_[sig[0]].kind == TokenKind::Marker) {
        t_.set = {SetPlan::Assign, addMarker(toks_[sig[0]], type.oid)};
        return std::move(t_);
    }
    if (local && sig.size() == 3 && isIdent(toks_[sig[0]]) && lowerAscii(identifierName(toks_[sig[0]])) == name &&
        isOp(toks_[sig[1]], "||") && toks_[sig[2]].kind == TokenKind::Marker) {
        t_.set = {SetPlan::Append, addMarker(toks_[sig[2]], type.oid)};
        return std::move(t_);
    }
    variables_ = true;
    std::string expr;
    emit(at, end, expr);
    const std::string head = "SELECT CAST((";
    moveNames(0, head.size());
    t_.sql = head + expr + ") AS " + type.text + ")";
    t_.set = {SetPlan::Evaluate, -1};
    return std::move(t_);
}

// Text emitted into a piece moves when the piece is placed `by` bytes into a longer
// text: the names listed from `first` on go with it.
void Translator::moveNames(std::size_t first, std::size_t by)
{
    for (std::size_t k = first; k < t_.variableNames.size(); ++k)
        t_.variableNames[k].offset += by;
}

} // namespace qdbclient::sql::detail
