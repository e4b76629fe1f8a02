// TypeIdentifiers: the platform's table of uniform type identifiers — which file-name extensions and
// MIME types name which identifier, and which identifiers conform to which (transitively). Extensions,
// MIME types and identifiers are compared without regard to ASCII case. An extension or MIME type the
// table does not know gets a dynamic identifier "dyn.ext.<extension>" or "dyn.mime.<type>" that conforms
// to public.data and public.item only. The table is fixed at compile time; any thread.
#pragma once

#include <optional>
#include <string>

namespace fnd::TypeIdentifiers {

// True when `identifier` is `parent` or conforms to it through the declared parents.
bool conformsTo(const std::string& identifier, const std::string& parent);
// The preferred identifier for a file-name extension (without the point) or a MIME type.
std::string preferredIdentifierForExtension(const std::string& extension);
std::string preferredIdentifierForMIMEType(const std::string& mimeType);
// The preferred extension or MIME type of an identifier; empty when it has none.
std::optional<std::string> preferredExtension(const std::string& identifier);
std::optional<std::string> preferredMIMEType(const std::string& identifier);

} // namespace fnd::TypeIdentifiers
