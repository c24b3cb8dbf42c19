<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en" sourcelanguage="zh_CN">
<context>
    <name>kyt::CAboutDlg</name>
    <message>
        <source>关于 kyt-duvazevude</source>
        <translation>About kyt-duvazevude</translation>
    </message>
    <message>
        <source>kyt-duvazevude，1.0 版</source>
        <translation>kyt-duvazevude, Version 1.0</translation>
    </message>
    <message>
        <source>© 2026 KYT 固件升级工具</source>
        <translation>© 2026 KYT Firmware Upgrader</translation>
    </message>
    <message>
        <source>确定</source>
        <translation>OK</translation>
    </message>
</context>
<context>
    <name>kyt::CkytduvazevudeDlg</name>
    <message>
        <source>连接</source>
        <translation>Connect</translation>
    </message>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>&lt;可用的固件版本列表&gt;</source>
        <translation>&lt;Available firmware versions&gt;</translation>
    </message>
    <message>
        <source>串口</source>
        <translation>Serial port</translation>
    </message>
    <message>
        <source>固件信息</source>
        <translation>Firmware</translation>
    </message>
    <message>
        <source>刷新固件列表</source>
        <translation>Refresh list</translation>
    </message>
    <message>
        <source>断开</source>
        <translation>Disconnect</translation>
    </message>
    <message>
        <source>获取最新固件</source>
        <translation>Fetch latest</translation>
    </message>
    <message>
        <source>清空显示</source>
        <translation>Clear log</translation>
    </message>
    <message>
        <source>开始升级</source>
        <translation>Start upgrade</translation>
    </message>
    <message>
        <source>关闭(&amp;C)</source>
        <translation>&amp;Close</translation>
    </message>
    <message>
        <source>关于 kyt-duvazevude(&amp;A)...</source>
        <translation>&amp;About kyt-duvazevude...</translation>
    </message>
    <message>
        <source>是(&amp;Y)</source>
        <translation>&amp;Yes</translation>
    </message>
    <message>
        <source>否(&amp;N)</source>
        <translation>&amp;No</translation>
    </message>
</context>
<context>
    <name>main</name>
    <message>
        <source>无法启动模拟设备: </source>
        <translation>Cannot start the emulated device: </translation>
    </message>
</context>
</TS>
