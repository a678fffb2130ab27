# cmake -DIN=file -DOUT=file.inc -DNAME=Identifier [-DREQUIRE=text] -P embed_text.cmake: the file as a
# string_view constant, refused when it lacks the text it must hold.
file(READ ${IN} text)
string(FIND "${text}" ")brickfell_embed\"" clash)
if(NOT clash EQUAL -1)
    message(FATAL_ERROR "${IN} holds the raw string's closing delimiter")
endif()
if(DEFINED REQUIRE)
    string(FIND "${text}" "${REQUIRE}" found)
    if(found EQUAL -1)
        message(FATAL_ERROR "${IN} lacks ${REQUIRE}")
    endif()
endif()
file(WRITE ${OUT} "constexpr std::string_view ${NAME} = R\"brickfell_embed(${text})brickfell_embed\";\n")
