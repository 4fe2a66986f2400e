"""The MSIX manifest's extensions for the application's file types, URL
schemes and start at sign-in (associations.py): a document or a link starts
the package's pythonw.exe with the application's module and the path or
link, as the other formats' registrations do; the start at sign-in is a
startup task of the launcher, which the user can turn off in Windows'
settings."""
from xml.sax.saxutils import escape, quoteattr

from ..check.main_module import MODULE
from ..check.windowed import WINDOWED

NAMESPACES = (("uap3", "http://schemas.microsoft.com/appx/manifest/uap/windows10/3"),
              ("desktop", "http://schemas.microsoft.com/appx/manifest/desktop/windows10"))
ENTRY_POINT = "Windows.FullTrustApplication"
PARAMETERS = '-m %s "%%1"' % ".".join(MODULE)
STARTUP_TASK = "StartOnLogin"


def namespaces(associations):
    """The namespaces the extensions need, (prefix, URI); none without any."""
    if not associations or not (associations.starts_with_arguments or associations.start_on_login):
        return ()
    return NAMESPACES


def type_name(extension):
    """A FileTypeAssociation's Name: lower case, without spaces."""
    return extension[1:].lower()


def extensions(associations, name, launcher):
    """The Application's <Extensions> lines, indented for it; none without
    any."""
    if not namespaces(associations):
        return []
    lines = ["      <Extensions>"]
    for file_type in associations.file_types:
        content = " ContentType=%s" % quoteattr(file_type.content_type) if file_type.content_type else ""
        lines += [
            '        <uap3:Extension Category="windows.fileTypeAssociation" Executable="%s" EntryPoint="%s">' % (
                WINDOWED, ENTRY_POINT),
            '          <uap3:FileTypeAssociation Name=%s Parameters=%s>' % (
                quoteattr(type_name(file_type.extension)), quoteattr(PARAMETERS)),
            '            <uap:DisplayName>%s</uap:DisplayName>' % escape(file_type.description),
            '            <uap:SupportedFileTypes>',
            '              <uap:FileType%s>%s</uap:FileType>' % (content, escape(file_type.extension)),
            '            </uap:SupportedFileTypes>',
            '          </uap3:FileTypeAssociation>',
            '        </uap3:Extension>']
    for scheme in associations.url_schemes:
        lines += [
            '        <uap3:Extension Category="windows.protocol" Executable="%s" EntryPoint="%s">' % (
                WINDOWED, ENTRY_POINT),
            '          <uap3:Protocol Name=%s Parameters=%s>' % (quoteattr(scheme), quoteattr(PARAMETERS)),
            '            <uap:DisplayName>%s</uap:DisplayName>' % escape(name),
            '          </uap3:Protocol>',
            '        </uap3:Extension>']
    if associations.start_on_login:
        lines += [
            '        <desktop:Extension Category="windows.startupTask" Executable=%s EntryPoint="%s">' % (
                quoteattr(launcher), ENTRY_POINT),
            '          <desktop:StartupTask TaskId="%s" Enabled="true" DisplayName=%s/>' % (
                STARTUP_TASK, quoteattr(name)),
            '        </desktop:Extension>']
    return lines + ["      </Extensions>"]
