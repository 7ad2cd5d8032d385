-- Tables the corpus files share; run in each fresh database before a file.
create table dept (id int primary key, name text);
create table staff (id int primary key, dept_id int references dept, name text);
create table proj (id int primary key, name text);
insert into dept values (1, 'north'), (2, 'south');
insert into staff values (1, 1, 'ann'), (2, 1, 'bob'), (3, 2, 'cy');
insert into proj values (1, 'p1');
