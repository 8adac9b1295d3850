// Agent records: the description of a project (types, fields, commands, routes, guides).
#pragma once

#include "contracts/RecordModel.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>

namespace tovak::core {

// One object type of a project.
struct TypeSummary : WireRecord<TypeSummary> {
    // The fields of this record are const: the constructor sets them once, and a finished record
    // cannot be assigned over. To change a value, build a new record.
    const std::optional<std::string> Type;
    const Uuid Id;
    const std::optional<std::string> Model;
    const std::optional<std::string> Base;
    // Plain bools have no null state, and their table entries carry no option, so a false here is
    // written as false instead of being left out.
    const bool Abstract;
    const bool CanCreate;

    // Two neighbouring pairs share a type, model with base and abstract with canCreate, so swapped
    // arguments would compile. Keep to the order of the fields.
    explicit TypeSummary(std::optional<std::string> type, Uuid id, std::optional<std::string> model,
                         std::optional<std::string> base, bool abstract, bool canCreate)
        : Type(std::move(type)), Id(id), Model(std::move(model)), Base(std::move(base)),
          Abstract(abstract), CanCreate(canCreate) {}

    // A literal of its own, so renaming the struct does not change it; the two have to be kept in
    // step by hand.
    static constexpr std::string_view RecordName = "TypeSummary";
    static constexpr auto Table() {
        // Ties each wire name to a field by member pointer. The name is a separate literal:
        // renaming the C++ field leaves the JSON alone, while editing the literal changes what
        // clients see. The agent contract turns "CanCreate" into "canCreate". A field missing from
        // this table would be unknown to whatever works from it.
        return std::tuple{WireMember{"Type", &TypeSummary::Type},
                          WireMember{"Id", &TypeSummary::Id},
                          WireMember{"Model", &TypeSummary::Model},
                          WireMember{"Base", &TypeSummary::Base},
                          WireMember{"Abstract", &TypeSummary::Abstract},
                          WireMember{"CanCreate", &TypeSummary::CanCreate}};
    }
};

// One plugin command of a project.
struct CommandSummary : WireRecord<CommandSummary> {
    // Null is a different state from an empty text in these fields: the agent contract leaves a
    // null member out, whereas an empty text is a value and is written.
    const std::optional<std::string> Key;
    const std::optional<std::string> Name;
    const std::optional<std::string> Type;
    const std::optional<std::string> Input;

    // Type and Input may be omitted, so CommandSummary(key, name) describes a command with
    // neither, and the agent contract then writes two members at most.
    explicit CommandSummary(std::optional<std::string> key, std::optional<std::string> name,
                            std::optional<std::string> type = std::nullopt,
                            std::optional<std::string> input = std::nullopt)
        : Key(std::move(key)), Name(std::move(name)), Type(std::move(type)),
          Input(std::move(input)) {}

    static constexpr std::string_view RecordName = "CommandSummary";
    static constexpr auto Table() {
        return std::tuple{
            WireMember{"Key", &CommandSummary::Key}, WireMember{"Name", &CommandSummary::Name},
            WireMember{"Type", &CommandSummary::Type}, WireMember{"Input", &CommandSummary::Input}};
    }
};

// A project's object types and plugin commands.
struct ProjectDescription : WireRecord<ProjectDescription> {
    // The elements are optional, so a list can contain a null entry; test an element before
    // reading its fields.
    const Array<std::optional<TypeSummary>> Types;
    const Array<std::optional<CommandSummary>> Commands;

    // Takes both lists by value and moves them in, so a caller that passes temporaries hands them
    // over without an extra copy.
    explicit ProjectDescription(Array<std::optional<TypeSummary>> types,
                                Array<std::optional<CommandSummary>> commands)
        : Types(std::move(types)), Commands(std::move(commands)) {}

    static constexpr std::string_view RecordName = "ProjectDescription";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Types", &ProjectDescription::Types},
                          WireMember{"Commands", &ProjectDescription::Commands}};
    }
};

// One field of a type; Link nests further field descriptions.
struct FieldDescription : WireRecord<FieldDescription> {
    // The one member the constructor demands; the others have a default that stands for nothing to
    // say.
    const Uuid Id;
    const std::optional<std::string> Type;
    const std::optional<std::string> Reference;
    const std::optional<std::string> Cardinality;
    const std::optional<std::string> Inverse;
    // False is the constructor's default and is also what the table leaves unwritten, so an absent
    // member and a false one mean the same. Mandatory, ReadOnly, Computed and SeparatelyControlled
    // follow this rule.
    const bool Mandatory;
    const bool ReadOnly;
    const bool Computed;
    const std::optional<std::string> WhenDeleted;
    // A free JSON tree, so the value can have any shape. The pointer may be null, which is the
    // default.
    const json::NodePtr Value;
    // Has three states, unlike the bools around it: unset is left out by the agent contract, while
    // false is written as false. Turning it into a plain bool would lose that difference.
    const std::optional<bool> PartOfObject;
    const bool SeparatelyControlled;
    // The record contains itself here, which works only because Map keeps its entries outside its
    // own object; a direct FieldDescription member would have no finite size. Null by default,
    // which ends the nesting.
    const Map<std::string, std::optional<FieldDescription>> Link;

    // With the id alone, as in FieldDescription(id), the texts, Value, PartOfObject and Link are
    // null and the bools false, so the agent contract writes just "id". explicit matters because
    // of these defaults: without it a bare Uuid would silently convert into a field description.
    explicit FieldDescription(Uuid id, std::optional<std::string> type = std::nullopt,
                              std::optional<std::string> reference = std::nullopt,
                              std::optional<std::string> cardinality = std::nullopt,
                              std::optional<std::string> inverse = std::nullopt,
                              bool mandatory = false, bool readOnly = false, bool computed = false,
                              std::optional<std::string> whenDeleted = std::nullopt,
                              json::NodePtr value = nullptr,
                              std::optional<bool> partOfObject = std::nullopt,
                              bool separatelyControlled = false,
                              Map<std::string, std::optional<FieldDescription>> link = nullptr)
        : Id(id), Type(std::move(type)), Reference(std::move(reference)),
          Cardinality(std::move(cardinality)), Inverse(std::move(inverse)), Mandatory(mandatory),
          ReadOnly(readOnly), Computed(computed), WhenDeleted(std::move(whenDeleted)),
          Value(std::move(value)), PartOfObject(partOfObject),
          SeparatelyControlled(separatelyControlled), Link(std::move(link)) {}

    static constexpr std::string_view RecordName = "FieldDescription";
    static constexpr auto Table() {
        // WrittenOnlyWhenTrue belongs on the four plain bools whose default is false. PartOfObject
        // goes without it, since its false has to stay distinguishable from unset.
        return std::tuple{
            WireMember{"Id", &FieldDescription::Id},
            WireMember{"Type", &FieldDescription::Type},
            WireMember{"Reference", &FieldDescription::Reference},
            WireMember{"Cardinality", &FieldDescription::Cardinality},
            WireMember{"Inverse", &FieldDescription::Inverse},
            WireMember{"Mandatory", &FieldDescription::Mandatory, WrittenOnlyWhenTrue},
            WireMember{"ReadOnly", &FieldDescription::ReadOnly, WrittenOnlyWhenTrue},
            WireMember{"Computed", &FieldDescription::Computed, WrittenOnlyWhenTrue},
            WireMember{"WhenDeleted", &FieldDescription::WhenDeleted},
            WireMember{"Value", &FieldDescription::Value},
            WireMember{"PartOfObject", &FieldDescription::PartOfObject},
            WireMember{"SeparatelyControlled", &FieldDescription::SeparatelyControlled,
                       WrittenOnlyWhenTrue},
            WireMember{"Link", &FieldDescription::Link}};
    }
};

// One field type: its description, whether it sorts, and its filter.
struct FieldTypeDescription : WireRecord<FieldTypeDescription> {
    const std::optional<std::string> Description;
    // Written only when true, so a reader of the JSON has to take a missing "sortable" as false.
    const bool Sortable;
    const json::NodePtr Filter;

    // Gives no defaults, in contrast to FieldDescription: a caller without a filter passes nullptr
    // explicitly, and the agent contract then omits the member.
    explicit FieldTypeDescription(std::optional<std::string> description, bool sortable,
                                  json::NodePtr filter)
        : Description(std::move(description)), Sortable(sortable), Filter(std::move(filter)) {}

    static constexpr std::string_view RecordName = "FieldTypeDescription";
    static constexpr auto Table() {
        return std::tuple{
            WireMember{"Description", &FieldTypeDescription::Description},
            WireMember{"Sortable", &FieldTypeDescription::Sortable, WrittenOnlyWhenTrue},
            WireMember{"Filter", &FieldTypeDescription::Filter}};
    }
};

// The full description of one object type.
struct TypeDescription : WireRecord<TypeDescription> {
    // The first six members repeat TypeSummary in the same order, but the two structs share no
    // code, so a change to one of these members has to be made in both.
    const std::optional<std::string> Type;
    const Uuid Id;
    const std::optional<std::string> Model;
    const std::optional<std::string> Base;
    const bool Abstract;
    const bool CanCreate;
    const std::optional<std::string> DisplayName;
    // Keyed by text. The key is the only place for a field's name, since FieldDescription has no
    // name member of its own.
    const Map<std::string, std::optional<FieldDescription>> Fields;
    // Plain texts instead of nested TypeSummary records, so a type does not pull the descriptions
    // of its subtypes into its own.
    const Array<std::optional<std::string>> Subtypes;
    const Map<std::string, std::optional<FieldTypeDescription>> FieldTypes;
    // Texts as well, not GuideSummary records; the title of a guide is found only in the latter.
    const Array<std::optional<std::string>> Guides;

    // Eleven positional arguments without defaults. Subtypes and guides have the same type and
    // would swap unnoticed, whereas fields and fieldTypes differ in their value type and would not
    // compile if swapped.
    explicit TypeDescription(std::optional<std::string> type, Uuid id,
                             std::optional<std::string> model, std::optional<std::string> base,
                             bool abstract, bool canCreate, std::optional<std::string> displayName,
                             Map<std::string, std::optional<FieldDescription>> fields,
                             Array<std::optional<std::string>> subtypes,
                             Map<std::string, std::optional<FieldTypeDescription>> fieldTypes,
                             Array<std::optional<std::string>> guides)
        : Type(std::move(type)), Id(id), Model(std::move(model)), Base(std::move(base)),
          Abstract(abstract), CanCreate(canCreate), DisplayName(std::move(displayName)),
          Fields(std::move(fields)), Subtypes(std::move(subtypes)),
          FieldTypes(std::move(fieldTypes)), Guides(std::move(guides)) {}

    static constexpr std::string_view RecordName = "TypeDescription";
    static constexpr auto Table() {
        // Lists the TypeSummary members first, under the same names, and adds the detailed ones
        // after them.
        return std::tuple{WireMember{"Type", &TypeDescription::Type},
                          WireMember{"Id", &TypeDescription::Id},
                          WireMember{"Model", &TypeDescription::Model},
                          WireMember{"Base", &TypeDescription::Base},
                          WireMember{"Abstract", &TypeDescription::Abstract},
                          WireMember{"CanCreate", &TypeDescription::CanCreate},
                          WireMember{"DisplayName", &TypeDescription::DisplayName},
                          WireMember{"Fields", &TypeDescription::Fields},
                          WireMember{"Subtypes", &TypeDescription::Subtypes},
                          WireMember{"FieldTypes", &TypeDescription::FieldTypes},
                          WireMember{"Guides", &TypeDescription::Guides}};
    }
};

// One parameter of a route.
struct RouteParameterInfo : WireRecord<RouteParameterInfo> {
    const std::optional<std::string> Name;
    const std::optional<std::string> Kind;
    // An ordinary bool that says whether the parameter is optional, not a wrapper. It carries no
    // write option, so false appears in the JSON.
    const bool Optional;

    explicit RouteParameterInfo(std::optional<std::string> name, std::optional<std::string> kind,
                                bool optional)
        : Name(std::move(name)), Kind(std::move(kind)), Optional(optional) {}

    static constexpr std::string_view RecordName = "RouteParameterInfo";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Name", &RouteParameterInfo::Name},
                          WireMember{"Kind", &RouteParameterInfo::Kind},
                          WireMember{"Optional", &RouteParameterInfo::Optional}};
    }
};

// One route of a project.
struct RouteInfo : WireRecord<RouteInfo> {
    // Key, Template and Description have the same type and stand side by side in the constructor
    // too, so only their order tells them apart.
    const std::optional<std::string> Key;
    const std::optional<std::string> Template;
    const std::optional<std::string> Description;
    const bool AnyView;
    // Nests complete parameter records, so a route can be read without a second lookup. Entries
    // may be null, as in the other lists.
    const Array<std::optional<RouteParameterInfo>> Parameters;

    // The parameter is called templateValue because template is a C++ keyword; the field and the
    // wire name can use Template, as the capital makes it an ordinary identifier.
    explicit RouteInfo(std::optional<std::string> key, std::optional<std::string> templateValue,
                       std::optional<std::string> description, bool anyView,
                       Array<std::optional<RouteParameterInfo>> parameters)
        : Key(std::move(key)), Template(std::move(templateValue)),
          Description(std::move(description)), AnyView(anyView), Parameters(std::move(parameters)) {
    }

    static constexpr std::string_view RecordName = "RouteInfo";
    static constexpr auto Table() {
        return std::tuple{WireMember{"Key", &RouteInfo::Key},
                          WireMember{"Template", &RouteInfo::Template},
                          WireMember{"Description", &RouteInfo::Description},
                          WireMember{"AnyView", &RouteInfo::AnyView},
                          WireMember{"Parameters", &RouteInfo::Parameters}};
    }
};

// One guide of a project.
struct GuideSummary : WireRecord<GuideSummary> {
    const std::optional<std::string> Key;
    const std::optional<std::string> Title;
    // Holds texts, not TypeSummary records; it is the counterpart of Guides in TypeDescription,
    // and nothing here checks that the two agree.
    const Array<std::optional<std::string>> Types;

    explicit GuideSummary(std::optional<std::string> key, std::optional<std::string> title,
                          Array<std::optional<std::string>> types)
        : Key(std::move(key)), Title(std::move(title)), Types(std::move(types)) {}

    static constexpr std::string_view RecordName = "GuideSummary";
    static constexpr auto Table() {
        // The wire names "Key", "Title" and "Types" follow the order of the fields, as in the
        // other tables of these records.
        return std::tuple{WireMember{"Key", &GuideSummary::Key},
                          WireMember{"Title", &GuideSummary::Title},
                          WireMember{"Types", &GuideSummary::Types}};
    }
};

} // namespace tovak::core
