// Result of the XML document operations. Parsing and loading hand tinyxml2's codes through under
// the same numbers; four of the values also carry the document class's own failures.
#pragma once

enum QrXmlError {
    XML_SUCCESS = 0,
    XML_NO_ATTRIBUTE = 1,
    XML_WRONG_ATTRIBUTE_TYPE = 2,
    XML_ERROR_FILE_NOT_FOUND = 3,
    XML_ERROR_FILE_COULD_NOT_BE_OPENED = 4,
    XML_ERROR_FILE_READ_ERROR = 5,
    XML_ERROR_PARSING_ELEMENT = 6,
    XML_ERROR_PARSING_ATTRIBUTE = 7,
    XML_ERROR_PARSING_TEXT = 8,
    XML_ERROR_PARSING_CDATA = 9,
    XML_ERROR_PARSING_COMMENT = 10,
    XML_ERROR_PARSING_DECLARATION = 11,
    XML_ERROR_PARSING_UNKNOWN = 12,
    XML_ERROR_EMPTY_DOCUMENT = 13,
    XML_ERROR_MISMATCHED_ELEMENT = 14,
    XML_ERROR_PARSING = 15,
    XML_CAN_NOT_CONVERT_TEXT = 16,
    XML_NO_TEXT_NODE = 17,
    XML_ELEMENT_DEPTH_EXCEEDED = 18,

    DeclarationNotInserted = XML_ERROR_MISMATCHED_ELEMENT,
    DocumentNotCreated = XML_ERROR_PARSING,
    EmptyArgument = XML_CAN_NOT_CONVERT_TEXT,
    SaveFailed = 20,
};
